// What the tone page decides: the library's order, the chips of a card, the
// examples of the built-in styles, the shortlist's one-line summaries and
// toggling, and when the editor may save.
import type { WritingStyle } from "../../styles/catalogue";

export const MAX_PROMPT_LENGTH = 8000;

export const SAMPLE_DICTATION =
  "um so the the paste is dropping the first word when I dictate into a Slack thread I'm going to hold the release until tomorrow sorry until the tests pass and someone needs to tell the team";

// What each built-in style makes of the sample dictation.
export const STYLE_EXAMPLES: Record<string, string> = {
  default:
    "The paste is dropping the first word when I dictate into a Slack thread. I'm going to hold the release until the tests pass, and someone needs to tell the team.",
  verbatim: SAMPLE_DICTATION,
  email:
    "The paste is dropping the first word when I dictate into a Slack thread.\n\nI'm going to hold the release until the tests pass. Someone will need to tell the team.",
  chat: "Paste is dropping the first word in Slack threads. Holding the release until the tests pass. Someone needs to tell the team.",
  formal:
    "The paste function is omitting the first word when dictation is entered into a Slack thread. I intend to hold the release until the test suite has passed. The team will require notification.",
  commit:
    "Hold the release until the paste fix is verified\n\nDictating into a Slack thread drops the first word of the pasted text. Holding the release until the tests pass; the team still needs telling.",
  note: "Paste drops first word — Slack threads.\nHold release until tests pass.\nTell team.",
  "ai-prompt":
    "Find out why the first word is dropped when dictated text is pasted into a Slack thread. Hold the release until the test suite passes, and draft a note telling the team.",
  issue:
    "First word is dropped when pasting into a Slack thread\n\nDictating into a Slack thread pastes the text without its first word.\nRelease is on hold until the test suite passes.",
  terse: "Paste drops the first word in Slack threads. Release is held until the tests pass.",
};

// Catalogue ids of the examples whose text would give the id of another
// example (the default and the email example begin alike).
export const STYLE_EXAMPLE_IDS: Record<string, string> = { default: "default_style_example" };

// The user's styles first, then the built-in ones by their sort order.
export function libraryOrder(styles: WritingStyle[]): WritingStyle[] {
  const own = styles.filter((s) => !s.isSystem);
  const builtIn = styles.filter((s) => s.isSystem).sort((a, b) => a.sortOrder - b.sortOrder);
  return [...own, ...builtIn];
}

export type CardChip = "selected" | "default" | "yours";

export function cardChips(style: WritingStyle, mode: "app" | "manual", manualId: string, defaultId: string | null): CardChip[] {
  const chips: CardChip[] = [];
  if (mode === "manual" && style.id === manualId) chips.push("selected");
  if (mode === "app" && style.id === defaultId) chips.push("default");
  if (!style.isSystem) chips.push("yours");
  return chips;
}

// One line of a prompt: its lines joined with ". ", dashes removed, spaces
// collapsed.
export function promptSummary(prompt: string): string {
  return prompt
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .join(". ")
    .replace(/[-–—]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

// The shortlist after toggling one style: the visible styles, in display
// order, that are (still or newly) on it; null when the last one would go.
export function toggledShortlist(visibleOrder: string[], shortlist: string[], id: string): string[] | null {
  const next = new Set(shortlist);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  const ordered = visibleOrder.filter((other) => next.has(other));
  return ordered.length === 0 ? null : ordered;
}

export interface EditorFields {
  name: string;
  prompt: string;
}

export function canConfirm(mode: "create" | "edit", fields: EditorFields, original: EditorFields | null, saving: boolean): boolean {
  if (saving) return false;
  const name = fields.name.trim();
  const prompt = fields.prompt.trim();
  if (!name || !prompt || prompt.length > MAX_PROMPT_LENGTH) return false;
  if (mode === "edit" && original && name === original.name.trim() && prompt === original.prompt.trim()) return false;
  return true;
}
