// The collaborators of the language settings. The preferred language is
// saved on the user; hotkeys through their repository. Reloading the writing
// styles and handing the combos to the keyboard listener belong to the
// writing-styles and hotkey features, which install their own functions
// here when they start; until then those two steps do nothing.
import { updateUser } from "../../state/user-sync";
import { hotkeyRepository } from "../../data/hotkey-repo";
import type { AppStore } from "../../state/store";
import { PREFERRED_LANGUAGE_FAILURE, type LanguageSaveDeps } from "./save";

let installed: Partial<LanguageSaveDeps> = {};

export function installLanguageSaveDeps(deps: Partial<LanguageSaveDeps>): void {
  installed = { ...installed, ...deps };
}

export function languageSaveDeps(store: AppStore): LanguageSaveDeps {
  return {
    updatePreferredLanguage: async (language) => {
      await updateUser(store, (user) => void (user.preferredLanguage = language), PREFERRED_LANGUAGE_FAILURE);
    },
    reloadWritingStyles: async () => undefined,
    syncHotkeyCombos: async () => undefined,
    deleteHotkey: (id) => hotkeyRepository.deleteHotkey(id),
    saveHotkey: (hotkey) => hotkeyRepository.saveHotkey(hotkey),
    ...installed,
  };
}
