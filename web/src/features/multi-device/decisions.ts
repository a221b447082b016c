// The rules of the multi-device settings as plain functions: which paired
// device is the current target, when a saved target has gone stale, what the
// receiver-port field asks for, what switching sender mode on does, which
// header chips show, and how the trusted-device editor's fields become a
// record.
import type { PairedRemoteDevice } from "../../data/paired-device-repo";
import type { RemoteReceiverStatus } from "../../data/remote-receiver-repo";
import { text } from "../dictation/text";

export const MAX_PORT = 65535;

export interface RemotePrefs {
  remoteOutputEnabled: boolean;
  remoteTargetDeviceId: string | null;
  remoteReceiverPort: number | null;
}

// Newest pairing first; equal times keep a stable order by id.
export function listDevices(byId: Record<string, PairedRemoteDevice>): PairedRemoteDevice[] {
  return Object.values(byId).sort((a, b) => b.pairedAt.localeCompare(a.pairedAt) || a.id.localeCompare(b.id));
}

export function listReceivers(byId: Record<string, PairedRemoteDevice>): PairedRemoteDevice[] {
  return listDevices(byId).filter((device) => device.role === "receiver");
}

export function currentTarget(
  prefs: Pick<RemotePrefs, "remoteTargetDeviceId"> | null | undefined,
  byId: Record<string, PairedRemoteDevice>,
): PairedRemoteDevice | null {
  const id = prefs?.remoteTargetDeviceId;
  return id ? (byId[id] ?? null) : null;
}

// A saved target that names no paired device any more.
export function isStaleTarget(targetId: string | null | undefined, pairedIds: readonly string[]): boolean {
  return Boolean(targetId) && !pairedIds.includes(targetId as string);
}

export type PortField = { ok: true; port: number | null } | { ok: false; error: string };

// Empty means "let the system pick a port"; anything else a port number.
export function readPortField(field: string): PortField {
  const trimmed = field.trim();
  if (!trimmed) return { ok: true, port: null };
  if (!/^\d+$/.test(trimmed) || Number(trimmed) <= 0) {
    return { ok: false, error: text("Receiver port must be a positive integer.") };
  }
  const port = Number(trimmed);
  if (port > MAX_PORT) return { ok: false, error: text("Receiver port must be between 1 and 65535.") };
  return { ok: true, port };
}

export type PortAction =
  | { kind: "invalid"; error: string }
  | { kind: "unchanged" }
  | { kind: "save"; port: number | null }
  | { kind: "restart"; port: number | null };

export function portAction(field: string, savedPort: number | null, running: boolean): PortAction {
  const read = readPortField(field);
  if (!read.ok) return { kind: "invalid", error: read.error };
  if (read.port === savedPort) return { kind: "unchanged" };
  return running ? { kind: "restart", port: read.port } : { kind: "save", port: read.port };
}

export const portFieldText = (port: number | null): string => (port === null ? "" : String(port));

// Switching sender mode on: with a target it only switches output on;
// without one it picks the newest paired receiver, or refuses.
export type SenderPlan = { kind: "enable" } | { kind: "choose"; deviceId: string } | { kind: "no-receiver" };

export function senderOnPlan(prefs: RemotePrefs | null, byId: Record<string, PairedRemoteDevice>): SenderPlan {
  if (currentTarget(prefs, byId)) return { kind: "enable" };
  const first = listReceivers(byId)[0];
  return first ? { kind: "choose", deviceId: first.id } : { kind: "no-receiver" };
}

export type StatusChip = { kind: "sender"; name: string } | { kind: "receiver" };

export function statusChips(
  prefs: RemotePrefs | null | undefined,
  byId: Record<string, PairedRemoteDevice>,
  status: RemoteReceiverStatus | null | undefined,
): StatusChip[] {
  const chips: StatusChip[] = [];
  const target = currentTarget(prefs, byId);
  if (prefs?.remoteOutputEnabled && target) chips.push({ kind: "sender", name: target.name });
  if (status?.enabled) chips.push({ kind: "receiver" });
  return chips;
}

// "Send to {name}" on a history row: not for texts that came from another
// device, and only with a paired receiver as the current target.
export function sendTarget(
  row: { remoteStatus: string | null },
  prefs: RemotePrefs | null | undefined,
  byId: Record<string, PairedRemoteDevice>,
): PairedRemoteDevice | null {
  if (row.remoteStatus === "received") return null;
  const target = currentTarget(prefs, byId);
  return target?.role === "receiver" ? target : null;
}

export interface TrustedDeviceForm {
  name: string;
  deviceId: string;
  role: "receiver" | "sender";
  platform: "windows" | "macos" | "linux";
  address: string;
  sharedSecret: string;
}

export const emptyTrustedDeviceForm = (): TrustedDeviceForm => ({
  name: "",
  deviceId: "",
  role: "receiver",
  platform: "windows",
  address: "",
  sharedSecret: "",
});

export function formFromDevice(device: PairedRemoteDevice): TrustedDeviceForm {
  const platform = ["windows", "macos", "linux"].includes(device.platform) ? device.platform : "windows";
  return {
    name: device.name,
    deviceId: device.id,
    role: device.role === "sender" ? "sender" : "receiver",
    platform: platform as TrustedDeviceForm["platform"],
    address: device.lastKnownAddress ?? "",
    sharedSecret: device.sharedSecret,
  };
}

export type TrustedDeviceResult = { ok: true; device: PairedRemoteDevice } | { ok: false; error: string };

// The record the editor saves; an existing record with the same id keeps
// its pairing time.
export function trustedDeviceFromForm(
  form: TrustedDeviceForm,
  byId: Record<string, PairedRemoteDevice>,
  now: Date,
): TrustedDeviceResult {
  const name = form.name.trim();
  const id = form.deviceId.trim();
  const address = form.address.trim();
  const sharedSecret = form.sharedSecret.trim();
  const receiver = form.role === "receiver";
  if (!name || !id || !sharedSecret || (receiver && !address)) {
    return {
      ok: false,
      error: receiver
        ? text("Name, device ID, receiver address, and shared secret are required.")
        : text("Name, device ID, and shared secret are required."),
    };
  }
  return {
    ok: true,
    device: {
      id,
      name,
      platform: form.platform,
      role: form.role,
      sharedSecret,
      pairedAt: byId[id]?.pairedAt || now.toISOString(),
      lastSeenAt: null,
      lastKnownAddress: receiver ? address : null,
      trusted: true,
    },
  };
}
