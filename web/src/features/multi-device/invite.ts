// The pairing invite a receiver hands to a sender: "lorvo-pair:" and the
// URL-safe Base64 (no padding) of a small JSON object naming the receiver,
// where it listens and its current one-time pairing code. The text travels by
// hand (clipboard, chat), so reading it is strict and its errors say what is
// wrong with it.
import type { RemoteReceiverStatus } from "../../data/remote-receiver-repo";
import { text } from "../dictation/text";
import { formatMessage } from "../../i18n";

export const INVITE_PREFIX = "lorvo-pair:";
export const INVITE_VERSION = 1;

export interface PairingInvite {
  version: number;
  receiverDeviceId: string;
  receiverDeviceName: string;
  receiverPlatform: string;
  receiverAddress: string;
  pairingCode: string;
}

const TEXT_MEMBERS = ["receiverDeviceId", "receiverDeviceName", "receiverPlatform", "receiverAddress", "pairingCode"] as const;

export function base64UrlEncode(value: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(value)) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// Throws the decoder's own error for text that is not Base64 or not UTF-8.
export function base64UrlDecode(value: string): string {
  let standard = value.replace(/-/g, "+").replace(/_/g, "/");
  while (standard.length % 4 !== 0) standard += "=";
  const binary = atob(standard);
  const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

// The invite of a running receiver; without an address and port (the
// receiver is stopped) there is nothing a sender could connect to.
export function encodeInvite(status: RemoteReceiverStatus | null, osPlatform: string): string {
  if (!status?.enabled || !status.listenAddress || status.port === null || !status.deviceId || !status.pairingCode) {
    throw new Error(formatMessage({ id: "enable_the_multi_device_receiver_first_so_razuva_can_generat", defaultMessage: "Enable the multi-device receiver first so Lorvo can generate an invite." }));
  }
  const invite: PairingInvite = {
    version: INVITE_VERSION,
    receiverDeviceId: status.deviceId,
    receiverDeviceName: status.deviceName ?? "",
    receiverPlatform: status.devicePlatform || osPlatform,
    receiverAddress: `${status.listenAddress}:${status.port}`,
    pairingCode: status.pairingCode,
  };
  return INVITE_PREFIX + base64UrlEncode(JSON.stringify(invite));
}

export function parseInvite(pasted: string): PairingInvite {
  const trimmed = pasted.trim();
  if (!trimmed.startsWith(INVITE_PREFIX)) throw new Error(formatMessage({ id: "pair_code_is_not_a_valid_razuva_remote_invite", defaultMessage: "Pair code is not a valid Lorvo remote invite." }));
  const decoded: unknown = JSON.parse(base64UrlDecode(trimmed.slice(INVITE_PREFIX.length)));
  const missing = () => new Error(text("Pair code is missing required receiver information."));
  if (typeof decoded !== "object" || decoded === null || Array.isArray(decoded)) throw missing();
  const members = decoded as Record<string, unknown>;
  if (members.version !== INVITE_VERSION) throw missing();
  const invite = { version: INVITE_VERSION } as PairingInvite;
  for (const member of TEXT_MEMBERS) {
    const value = members[member];
    if (typeof value !== "string" || !value.trim()) throw missing();
    invite[member] = value.trim();
  }
  return invite;
}
