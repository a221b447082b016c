// The language of the current keyboard input source, as the native side
// reads it from the active keyboard group (a language code such as "de" or
// "pt-BR").
import { invoke } from "../../bridge";

export async function readKeyboardLanguage(): Promise<string> {
  const language = await invoke<unknown>("get_keyboard_language");
  if (typeof language !== "string" || !language.trim()) throw new Error("no keyboard language reported");
  return language.trim();
}
