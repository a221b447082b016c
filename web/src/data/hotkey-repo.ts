// Hotkey bindings: an action name and the key names that trigger it. The
// same form goes to the native side and comes back.
import { invoke } from "../bridge";
import { rawList, textList, textOr, type Raw } from "./convert";

export interface Hotkey {
  id: string;
  actionName: string;
  keys: string[];
}

export function hotkeyFromReply(raw: Raw): Hotkey {
  return { id: textOr(raw.id, ""), actionName: textOr(raw.actionName, ""), keys: textList(raw.keys) };
}

export function hotkeyToWritten(hotkey: Hotkey): Raw {
  return { id: hotkey.id, actionName: hotkey.actionName, keys: [...hotkey.keys] };
}

export const hotkeyRepository = {
  async listHotkeys(): Promise<Hotkey[]> {
    return rawList(await invoke("hotkey_list")).map(hotkeyFromReply);
  },
  async saveHotkey(hotkey: Hotkey): Promise<Hotkey> {
    return hotkeyFromReply(await invoke<Raw>("hotkey_save", { hotkey: hotkeyToWritten(hotkey) }));
  },
  async deleteHotkey(id: string): Promise<void> {
    await invoke("hotkey_delete", { id });
  },
};
