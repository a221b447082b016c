// The interface's small files (application icons) in the application's file
// store, by relative path. Bytes travel as a list of byte values; reading
// back gives a data URL the views can show directly.
import { invoke } from "../bridge";

export const fileStoreRepository = {
  async uploadData({ path, data }: { path: string; data: Uint8Array }): Promise<void> {
    await invoke("storage_upload_data", { args: { path, data: Array.from(data) } });
  },
  async getDownloadUrl(path: string): Promise<string> {
    const url = await invoke<unknown>("storage_get_download_url", { path });
    if (typeof url !== "string") throw new Error(`No download address for ${path}`);
    return url;
  },
  async existsMany(paths: string[]): Promise<boolean[]> {
    if (paths.length === 0) return [];
    const reply = await invoke<unknown>("storage_exists_many", { paths });
    if (!Array.isArray(reply) || reply.length !== paths.length) {
      throw new Error("The file store answered a list of the wrong length");
    }
    return reply.map((exists) => exists === true);
  },
};
