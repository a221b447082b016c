// The remote-dictation receiver of this computer: its status, and starting
// and stopping it. Stopping answers the status read after the stop, so the
// caller sees the receiver as it is now.
import { invoke } from "../bridge";
import { optionalFlag, optionalInteger, text, type Raw } from "./convert";

export interface RemoteReceiverStatus {
  deviceId: string | null;
  deviceName: string | null;
  pairingCode: string | null;
  devicePlatform: string | null;
  listenAddress: string | null;
  lastSenderDeviceId: string | null;
  lastEventId: string | null;
  lastDeliveryStatus: string | null;
  lastDeliveryAt: string | null;
  lastError: string | null;
  lastTargetClassName: string | null;
  lastTargetTitle: string | null;
  port: number | null;
  enabled: boolean;
  lastTargetEditable: boolean | null;
}

const TEXT_FIELDS = [
  "deviceId",
  "deviceName",
  "pairingCode",
  "devicePlatform",
  "listenAddress",
  "lastSenderDeviceId",
  "lastEventId",
  "lastDeliveryStatus",
  "lastDeliveryAt",
  "lastError",
  "lastTargetClassName",
  "lastTargetTitle",
] as const;

export function receiverStatusFromReply(raw: Raw | null | undefined): RemoteReceiverStatus {
  const source = raw ?? {};
  const status = {
    port: optionalInteger(source.port),
    enabled: source.enabled === true,
    lastTargetEditable: optionalFlag(source.lastTargetEditable),
  } as RemoteReceiverStatus;
  for (const field of TEXT_FIELDS) status[field] = text(source[field]);
  return status;
}

export const remoteReceiverRepository = {
  async getRemoteReceiverStatus(): Promise<RemoteReceiverStatus> {
    return receiverStatusFromReply(await invoke<Raw>("remote_receiver_status"));
  },
  async startRemoteReceiver(port: number | null): Promise<RemoteReceiverStatus> {
    return receiverStatusFromReply(await invoke<Raw>("remote_receiver_start", { args: { port: port ?? null } }));
  },
  async stopRemoteReceiver(): Promise<RemoteReceiverStatus> {
    await invoke("remote_receiver_stop");
    return remoteReceiverRepository.getRemoteReceiverStatus();
  },
};
