// Opening and closing a settings dialog: each dialog shows while its flag in
// the store is set. The dialogs themselves are mounted by the app
// (app/dialogs.tsx), so a feature opens or closes one without knowing where
// it is mounted.
import type { AppStore, DialogFlag } from "./store";

export function openDialog(store: AppStore, flag: DialogFlag): void {
  store.setState((draft) => void (draft.settings[flag] = true));
}

export function closeDialog(store: AppStore, flag: DialogFlag): void {
  store.setState((draft) => void (draft.settings[flag] = false));
}
