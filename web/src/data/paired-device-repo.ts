// The paired computers of remote dictation, newest pairing first. Records
// pass through unchanged, the shared secret included: the pairing code needs
// it, and it never goes into a log line from here.
import { invoke } from "../bridge";
import { flag, rawList, text, textOr, type Raw } from "./convert";

export interface PairedRemoteDevice {
  id: string;
  name: string;
  platform: string;
  role: string;
  sharedSecret: string;
  pairedAt: string;
  lastSeenAt: string | null;
  lastKnownAddress: string | null;
  trusted: boolean;
}

export function pairedDeviceFromReply(raw: Raw): PairedRemoteDevice {
  return {
    id: textOr(raw.id, ""),
    name: textOr(raw.name, ""),
    platform: textOr(raw.platform, ""),
    role: textOr(raw.role, ""),
    sharedSecret: textOr(raw.sharedSecret, ""),
    pairedAt: textOr(raw.pairedAt, ""),
    lastSeenAt: text(raw.lastSeenAt),
    lastKnownAddress: text(raw.lastKnownAddress),
    trusted: flag(raw.trusted, false),
  };
}

export const pairedDeviceRepository = {
  async listPairedRemoteDevices(): Promise<PairedRemoteDevice[]> {
    return rawList(await invoke("paired_remote_device_list")).map(pairedDeviceFromReply);
  },
  async upsertPairedRemoteDevice(args: PairedRemoteDevice): Promise<PairedRemoteDevice> {
    const written = { ...args, lastSeenAt: args.lastSeenAt ?? null, lastKnownAddress: args.lastKnownAddress ?? null };
    return pairedDeviceFromReply(await invoke<Raw>("paired_remote_device_upsert", { args: written }));
  },
  async deletePairedRemoteDevice(id: string): Promise<void> {
    await invoke("paired_remote_device_delete", { args: { id } });
  },
};
