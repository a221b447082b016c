// Saving and removing hotkeys from the shortcut settings. The store changes
// first so the row shows the new keys at once, then the repository writes
// the record, then the keyboard listener gets every combo. Writes run one
// after another: a capture saves the same hotkey on every key it adds, and
// the last key must be the one that stays in the database. A failed write
// gives the store back its previous record.
import { logger } from "../../../bridge";
import { errorText, showSnackbar } from "../../../core/snackbar";
import { hotkeyRepository, type Hotkey } from "../../../data/hotkey-repo";
import { formatMessage } from "../../../i18n";
import type { AppStore } from "../../../state/store";
import { syncHotkeyCombos } from "../combos";
import type { Platform } from "../keys";

export const SAVE_HOTKEY_FAILURE = {
  id: "failed_to_save_hotkey_please_try_again",
  defaultMessage: "Failed to save hotkey. Please try again.",
};
export const DELETE_HOTKEY_FAILURE = {
  id: "failed_to_delete_hotkey_please_try_again",
  defaultMessage: "Failed to delete hotkey. Please try again.",
};

let queue: Promise<void> = Promise.resolve();

function enqueue(work: () => Promise<void>): Promise<void> {
  const run = queue.then(work);
  queue = run.catch(() => undefined);
  return run;
}

function sameRecord(a: Hotkey | undefined, b: Hotkey): boolean {
  return a !== undefined && a.actionName === b.actionName && JSON.stringify(a.keys) === JSON.stringify(b.keys);
}

function putInStore(store: AppStore, hotkey: Hotkey): void {
  store.setState((draft) => {
    draft.hotkeyById[hotkey.id] = { ...hotkey, keys: [...hotkey.keys] };
    if (!draft.settings.hotkeyIds.includes(hotkey.id)) draft.settings.hotkeyIds.push(hotkey.id);
    draft.settings.hotkeysStatus = "success";
  });
}

function dropFromStore(store: AppStore, id: string): void {
  store.setState((draft) => {
    delete draft.hotkeyById[id];
    draft.settings.hotkeyIds = draft.settings.hotkeyIds.filter((known) => known !== id);
  });
}

export function saveSettingsHotkey(store: AppStore, hotkey: Hotkey, platform: Platform): Promise<void> {
  const previous = store.getState().hotkeyById[hotkey.id];
  putInStore(store, hotkey);
  return enqueue(async () => {
    try {
      await hotkeyRepository.saveHotkey(hotkey);
    } catch (error) {
      logger.error(`Failed to save hotkey: ${errorText(error)}`);
      // A later edit of the same hotkey already replaced this one in the
      // store; it has its own outcome.
      if (sameRecord(store.getState().hotkeyById[hotkey.id], hotkey)) {
        if (previous) putInStore(store, previous);
        else dropFromStore(store, hotkey.id);
      }
      showSnackbar(store, formatMessage(SAVE_HOTKEY_FAILURE), { mode: "error" });
    }
    await syncHotkeyCombos(store.getState(), platform);
  });
}

export function deleteSettingsHotkey(store: AppStore, id: string, platform: Platform): Promise<void> {
  const state = store.getState();
  const previous = state.hotkeyById[id];
  const position = state.settings.hotkeyIds.indexOf(id);
  dropFromStore(store, id);
  return enqueue(async () => {
    try {
      await hotkeyRepository.deleteHotkey(id);
    } catch (error) {
      logger.error(`Failed to delete hotkey: ${errorText(error)}`);
      if (previous && !store.getState().hotkeyById[id]) {
        store.setState((draft) => {
          draft.hotkeyById[id] = { ...previous, keys: [...previous.keys] };
          const ids = draft.settings.hotkeyIds;
          ids.splice(position < 0 ? ids.length : Math.min(position, ids.length), 0, id);
        });
      }
      showSnackbar(store, formatMessage(DELETE_HOTKEY_FAILURE), { mode: "error" });
    }
    await syncHotkeyCombos(store.getState(), platform);
  });
}
