// The tone page's writes: the default style on the preferences, the style
// and paste keybinding of a registered application, removing one, and the
// editor's save through the style-editing functions.
import { showSnackbar } from "../../../core/snackbar";
import { failureText } from "../../llm-keys/failure";
import { toneRepository } from "../../../data/tone-repo";
import { appTargetRepository, type AppTarget } from "../../../data/app-target-repo";
import { updatePreferences, updateUser } from "../../../state/user-sync";
import type { AppStore } from "../../../state/store";
import { deleteStyle, newStyle, saveStyle, type PreferencesWriter, type UserWriter } from "../../styles/editing";
import type { WritingStyle } from "../../styles/catalogue";
import { text } from "../text";

export function usersOf(store: AppStore): UserWriter {
  return { updateUser: (change, failureText) => updateUser(store, change, failureText) };
}

export function preferencesOf(store: AppStore): PreferencesWriter {
  return { updatePreferences: (change, failureText) => updatePreferences(store, change, failureText) };
}

export async function setDefaultTone(store: AppStore, toneId: string | null): Promise<void> {
  try {
    await updatePreferences(store, (p) => void (p.activeToneId = toneId), text("Failed to set active tone."));
    showSnackbar(store, toneId ? text("Default tone set") : text("Default tone cleared"), { mode: "success" });
  } catch {
    // Shown by the preferences writer.
  }
}

async function saveTarget(store: AppStore, id: string, change: (target: AppTarget) => AppTarget, failure: string): Promise<boolean> {
  const target = store.getState().appTargetById[id];
  if (!target) {
    showSnackbar(store, text("App target is not registered."), { mode: "error" });
    return false;
  }
  try {
    const next = change(target);
    const saved = await appTargetRepository.upsertAppTarget({
      id: next.id,
      name: next.name,
      toneId: next.toneId,
      iconPath: next.iconPath,
      pasteKeybind: next.pasteKeybind,
    });
    store.setState((draft) => void (draft.appTargetById[saved.id] = saved));
    return true;
  } catch (error) {
    showSnackbar(store, failureText(error) || failure, { mode: "error" });
    return false;
  }
}

export function setAppTargetTone(store: AppStore, id: string, toneId: string | null): Promise<boolean> {
  return saveTarget(store, id, (t) => ({ ...t, toneId }), text("Failed to update app target tone."));
}

export function setAppTargetPasteKeybind(store: AppStore, id: string, keybind: string | null): Promise<boolean> {
  return saveTarget(store, id, (t) => ({ ...t, pasteKeybind: keybind }), text("Failed to update app target tone."));
}

export async function removeAppTarget(store: AppStore, id: string): Promise<void> {
  try {
    await appTargetRepository.deleteAppTarget(id);
    store.setState((draft) => void delete draft.appTargetById[id]);
  } catch (error) {
    showSnackbar(store, failureText(error), { mode: "error" });
  }
}

export function openEditor(store: AppStore, mode: "create" | "edit", toneId: string | null, options: { targetId?: string | null; duplicateOf?: string | null } = {}): void {
  store.setState((draft) => {
    draft.toneEditor = { open: true, mode, toneId, targetId: options.targetId ?? null, duplicateOfToneId: options.duplicateOf ?? null };
  });
}

export function closeEditor(store: AppStore): void {
  store.setState((draft) => void (draft.toneEditor.open = false));
}

// The editor's confirm: a new style is saved, selected and activated (and
// given to the application the editor was opened for); an edit saves the
// trimmed texts.
export async function confirmEditor(store: AppStore, name: string, prompt: string): Promise<boolean> {
  const editor = store.getState().toneEditor;
  const users = usersOf(store);
  if (editor.mode === "edit" && editor.toneId) {
    const existing = store.getState().toneById[editor.toneId];
    if (!existing) return false;
    const edited: WritingStyle = { ...existing, name: name.trim(), promptTemplate: prompt.trim() };
    try {
      const saved = await toneRepository.upsertTone(edited);
      store.setState((draft) => void (draft.toneById[saved.id] = saved));
      showSnackbar(store, text("Tone saved successfully"), { mode: "success" });
      closeEditor(store);
      return true;
    } catch (error) {
      showSnackbar(store, failureText(error) || text("Failed to save tone."), { mode: "error" });
      return false;
    }
  }
  const style = newStyle(store, name, prompt);
  const ok = await saveStyle(store, users, style);
  if (!ok) return false;
  store.setState((draft) => void (draft.tones.selectedToneId = style.id));
  if (editor.targetId) await setAppTargetTone(store, editor.targetId, style.id);
  closeEditor(store);
  return true;
}

export async function deleteEditedStyle(store: AppStore): Promise<void> {
  const id = store.getState().toneEditor.toneId;
  if (!id) return;
  if (await deleteStyle(store, preferencesOf(store), id)) closeEditor(store);
}

export async function setRealtimeOutput(store: AppStore, enabled: boolean): Promise<void> {
  try {
    await updatePreferences(
      store,
      (p) => void (p.realtimeOutputEnabled = enabled),
      text("Failed to save real-time output preference. Please try again."),
    );
  } catch {
    // Shown by the preferences writer.
  }
}
