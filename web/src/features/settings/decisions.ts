// The small decisions of the settings dialogs, kept apart from the views so
// they can be checked case by case.

export const CLEAR_PHRASE = "clear";

// The confirmation field matches when its text, trimmed and lower-cased, is
// exactly the phrase: "  Clear " counts, "clear data" does not.
export function isClearPhrase(text: string): boolean {
  return text.trim().toLowerCase() === CLEAR_PHRASE;
}

// "Save" of the profile dialog: a user to save, no save running, and a
// trimmed name that is non-empty and differs from the trimmed current one.
export function canSaveProfileName(draft: string, current: string | null, saving: boolean): boolean {
  if (current === null || saving) return false;
  const next = draft.trim();
  return next !== "" && next !== current.trim();
}
