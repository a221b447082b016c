// The updater plugin: a check answers the newer release (a handle the page
// closes when it is done with it) or null; downloadAndInstall streams its
// progress as events on the handle's own channel and settles when the new
// executable is in place (the page restarts the process itself).
import { invoke } from "./core";
import { listen } from "./event";

export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: unknown;

  constructor(info: UpdateInfo) {
    this.rid = info.rid;
    this.currentVersion = info.currentVersion;
    this.version = info.version;
    this.date = info.date;
    this.body = info.body;
    this.rawJson = info.rawJson;
  }

  async downloadAndInstall(onEvent: (event: DownloadEvent) => void = () => undefined): Promise<void> {
    const unlisten = await listen<DownloadEvent>(`plugin:updater/progress/${this.rid}`, ({ payload }) => onEvent(payload));
    try {
      await invoke<void>("plugin:updater|download_and_install", { rid: this.rid });
    } finally {
      unlisten();
    }
  }

  close(): Promise<void> {
    return invoke<void>("plugin:resources|close", { rid: this.rid });
  }
}

export async function check(): Promise<Update | null> {
  const info = await invoke<UpdateInfo | null>("plugin:updater|check");
  return info ? new Update(info) : null;
}
