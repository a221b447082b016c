// The settings dialogs, mounted once for every route by the root layout. Each
// opens while its store flag is set (openDialog) and clears it on close.
// Features add their dialog here, one line each.
import type { JSX } from "react";
import type { AppStore, DialogFlag } from "../state/store";
import { DiagnosticsDialog } from "../features/diagnostics";

export const MOUNTED_DIALOGS: { flag: DialogFlag | null; element: JSX.Element }[] = [
  { flag: "diagnosticsDialogOpen", element: <DiagnosticsDialog /> },
];

export function openDialog(store: AppStore, flag: DialogFlag): void {
  store.setState((draft) => void (draft.settings[flag] = true));
}

export function closeDialog(store: AppStore, flag: DialogFlag): void {
  store.setState((draft) => void (draft.settings[flag] = false));
}
