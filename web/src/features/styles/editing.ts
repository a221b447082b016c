// Changes to the user's style choice and to the style catalogue. Choice
// changes write the user record (shown at once, put back when the save
// fails); catalogue changes call their command first and touch the store
// only after it succeeded.
import { showSnackbar, errorText } from "../../core/snackbar";
import type { User, UserPreferences } from "../../data/user";
import type { AppStore } from "../../state/store";
import { text } from "../dictation/text";
import { toneRepository } from "../../data/tone-repo";
import { knownStyles, type StylingMode, type WritingStyle } from "./catalogue";

// The serial user and preferences writers: a failed save is logged, shown
// with the failure text and rolled back there, then rejected.
export interface UserWriter {
  updateUser(change: (user: User) => void, failureText: string): Promise<unknown>;
}

export interface PreferencesWriter {
  updatePreferences(change: (prefs: UserPreferences) => void, failureText?: string): Promise<unknown>;
}

// Resolves to whether the save went through; its failure was already shown.
export function saved(write: Promise<unknown>): Promise<boolean> {
  return write.then(
    () => true,
    () => false,
  );
}

export function selectStyle(users: UserWriter, id: string): Promise<boolean> {
  return saved(users.updateUser((user) => {
    user.selectedToneId = id;
  }, text("Failed to select style. Please try again.")));
}

export function activateStyle(users: UserWriter, id: string): Promise<boolean> {
  return saved(users.updateUser((user) => {
    const ids = user.activeToneIds ?? [];
    user.activeToneIds = ids.includes(id) ? ids : [id, ...ids];
    user.selectedToneId = id;
  }, text("Failed to activate style. Please try again.")));
}

export function deactivateStyle(users: UserWriter, id: string): Promise<boolean> {
  return saved(users.updateUser((user) => {
    user.activeToneIds = (user.activeToneIds ?? []).filter((other) => other !== id);
  }, text("Failed to deselect style. Please try again.")));
}

export function setActiveStyles(users: UserWriter, ids: string[]): Promise<boolean> {
  return saved(users.updateUser((user) => {
    user.activeToneIds = [...ids];
  }, text("Failed to update active styles. Please try again.")));
}

export function setStylingMode(users: UserWriter, mode: StylingMode): Promise<boolean> {
  return saved(users.updateUser((user) => {
    user.stylingMode = mode;
  }, text("Failed to save styling mode preference. Please try again.")));
}

// The next `sortOrder` for a new style: one past the largest known.
export function nextSortOrder(styles: WritingStyle[]): number {
  if (styles.length === 0) return 0;
  return Math.max(...styles.map((s) => s.sortOrder)) + 1;
}

export async function saveStyle(store: AppStore, users: UserWriter, style: WritingStyle): Promise<boolean> {
  try {
    const saved = await toneRepository.upsertTone(style);
    store.setState((draft) => {
      draft.toneById[saved.id] = saved;
    });
    await activateStyle(users, saved.id);
    showSnackbar(store, text("Tone saved successfully"), { mode: "success" });
    return true;
  } catch (error) {
    showSnackbar(store, errorText(error) || text("Failed to save tone."), { mode: "error" });
    return false;
  }
}

export async function deleteStyle(store: AppStore, prefs: PreferencesWriter, id: string): Promise<boolean> {
  try {
    await toneRepository.deleteTone(id);
    store.setState((draft) => {
      delete draft.toneById[id];
    });
    if (store.getState().userPrefs?.activeToneId === id) {
      await saved(prefs.updatePreferences((p) => void (p.activeToneId = null)));
    }
    showSnackbar(store, text("Tone deleted successfully"), { mode: "success" });
    return true;
  } catch (error) {
    showSnackbar(store, errorText(error) || text("Failed to delete tone."), { mode: "error" });
    return false;
  }
}

// A new style made in the editor: trimmed texts, a fresh id and the next
// position in the catalogue.
export function newStyle(store: AppStore, name: string, promptTemplate: string, now = Date.now()): WritingStyle {
  return {
    id: crypto.randomUUID(),
    name: name.trim(),
    promptTemplate: promptTemplate.trim(),
    isSystem: false,
    createdAt: now,
    sortOrder: nextSortOrder(Object.values(knownStyles(store.getState()))),
  };
}
