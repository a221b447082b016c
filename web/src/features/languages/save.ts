// Saving the dictation-language dialog: the primary language on the user,
// then the hotkeys (store first, then the repository, then the combos handed
// to the keyboard listener). The collaborators are passed in so the dialog
// works with the data layer and hotkey matching that own them.
import { logger } from "../../bridge";
import { showError } from "../../core/snackbar";
import type { AppStore } from "../../state/store";
import { planLanguageSave, type HotkeyRecord, type LanguageRow } from "./hotkeys";

export const PREFERRED_LANGUAGE_FAILURE = "Failed to save preferred language. Please try again.";

export interface LanguageSaveDeps {
  updatePreferredLanguage(language: string): Promise<void>;
  reloadWritingStyles(): Promise<void>;
  deleteHotkey(id: string): Promise<void>;
  saveHotkey(hotkey: HotkeyRecord): Promise<unknown>;
  syncHotkeyCombos(): Promise<void>;
}

export async function saveDictationLanguages(store: AppStore, rows: LanguageRow[], deps: LanguageSaveDeps): Promise<void> {
  try {
    const plan = planLanguageSave(store.getState(), rows);
    if (plan.preferredLanguage !== null) {
      await deps.updatePreferredLanguage(plan.preferredLanguage);
      await deps.reloadWritingStyles();
    }
    store.setState((draft) => {
      for (const id of plan.deleteIds) delete draft.hotkeyById[id];
      draft.hotkeyById[plan.dictateHotkey.id] = plan.dictateHotkey;
      for (const hotkey of plan.create) draft.hotkeyById[hotkey.id] = hotkey;
    });
    for (const id of plan.deleteIds) await deps.deleteHotkey(id);
    await deps.saveHotkey(plan.dictateHotkey);
    for (const hotkey of plan.create) await deps.saveHotkey(hotkey);
    await deps.syncHotkeyCombos();
  } catch (error) {
    logger.error(`Failed to save dictation languages: ${error}`);
    showError(store, error);
  }
}
