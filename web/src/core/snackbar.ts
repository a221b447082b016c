// The main window's in-window notice. Long texts stay longer so they can be
// read; an explicit duration always wins. It writes the notice's fields of
// whatever store carries them, so this floor knows no store of its own.
export interface SnackbarFields {
  snackbarMessage: string;
  snackbarCounter: number;
  snackbarMode: "info" | "error" | "success";
  snackbarDuration: number;
}

export interface SnackbarStore {
  setState(updater: (draft: SnackbarFields) => void): void;
}

export interface SnackbarOptions {
  mode?: "info" | "error" | "success";
  duration?: number;
}

export function snackbarDuration(text: string, duration?: number): number {
  if (duration !== undefined) return duration;
  return text.length > 100 ? 10000 : 5000;
}

export function showSnackbar(store: SnackbarStore, text: string, options: SnackbarOptions = {}): void {
  store.setState((draft) => {
    draft.snackbarMessage = text;
    draft.snackbarCounter += 1;
    draft.snackbarMode = options.mode ?? "info";
    draft.snackbarDuration = snackbarDuration(text, options.duration);
  });
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export function showError(store: SnackbarStore, error: unknown): void {
  showSnackbar(store, errorText(error), { mode: "error" });
}
