// The writing-style catalogue: the built-in styles and the retired ones that
// records may still name (the style repository merges them with the user's
// own), and the rules that pick the style of a dictation (by application, or
// by the user's manual selection among the active styles).
import { formatMessage } from "../../i18n";
import type { Tone } from "../../data/tone-repo";
import type { AppState } from "../../state/store";
import { LOCAL_USER_ID, type User } from "../../data/user";
import { BUILT_IN_PROMPTS } from "./prompts";

export type WritingStyle = Tone;

export type StylingMode = "app" | "manual";
export const DEFAULT_STYLE_ID = "default";
export const VERBATIM_STYLE_ID = "verbatim";

interface BuiltIn {
  id: string;
  nameId: string;
  name: string;
  descriptionId?: string;
  description?: string;
  sortOrder: number;
  disablesPostProcessing?: boolean;
  deprecated?: boolean;
}

const BUILT_INS: BuiltIn[] = [
  { id: "default", nameId: "polished", name: "Polished", descriptionId: "natural_well_written_text_that_preserves_your_voice_and_word", description: "Natural, well-written text that preserves your voice and word choices.", sortOrder: 0 },
  { id: "verbatim", nameId: "verbatim", name: "Verbatim", descriptionId: "exactly_what_you_said_with_no_editing_or_cleanup", description: "Exactly what you said with no editing or cleanup.", sortOrder: 1, disablesPostProcessing: true },
  { id: "email", nameId: "email", name: "Email", descriptionId: "professional_email_formatting_with_a_greeting_body_and_sign", description: "Professional email formatting with a greeting, body, and sign-off.", sortOrder: 2 },
  { id: "chat", nameId: "chat", name: "Chat", descriptionId: "for_casual_concise_messages_like_you_re_typing_in_a_chat_app", description: "For casual, concise messages: like you're typing in a chat app.", sortOrder: 3 },
  { id: "formal", nameId: "formal", name: "Formal", descriptionId: "polished_and_professional_register_suitable_for_documents_an", description: "Polished and professional register suitable for documents and correspondence.", sortOrder: 4 },
  { id: "commit", nameId: "commit_message", name: "Commit message", descriptionId: "a_git_commit_imperative_subject_line_then_the_reason_underne", description: "A git commit: imperative subject line, then the reason underneath.", sortOrder: 5 },
  { id: "note", nameId: "note_to_self", name: "Note to self", descriptionId: "fragments_for_your_own_notes_anything_written_for_a_reader_i", description: "Fragments for your own notes. Anything written for a reader is cut.", sortOrder: 6 },
  { id: "ai-prompt", nameId: "ai_prompt", name: "AI prompt", descriptionId: "turns_a_rambling_ask_into_an_instruction_for_a_model_goal_fi", description: "Turns a rambling ask into an instruction for a model: goal first, then constraints.", sortOrder: 7 },
  { id: "issue", nameId: "bug_report", name: "Bug report", descriptionId: "a_tracker_issue_one_line_summary_then_what_happens_and_what", description: "A tracker issue: one-line summary, then what happens and what should.", sortOrder: 8 },
  { id: "terse", nameId: "terse_reply", name: "Terse reply", descriptionId: "the_answer_and_nothing_else_no_greeting_no_preamble_no_sign", description: "The answer and nothing else — no greeting, no preamble, no sign-off.", sortOrder: 9 },
  { id: "light", nameId: "light", name: "Light", sortOrder: 0, deprecated: true },
  { id: "casual", nameId: "casual", name: "Casual", sortOrder: 1, deprecated: true },
  { id: "business", nameId: "business", name: "Business", sortOrder: 3, deprecated: true },
  { id: "punny", nameId: "punny", name: "Punny", sortOrder: 4, deprecated: true },
  { id: "disabled", nameId: "disabled", name: "Disabled", sortOrder: 5, deprecated: true, disablesPostProcessing: true },
];

export const BUILT_IN_STYLE_IDS: readonly string[] = BUILT_INS.map((b) => b.id);

export function builtInStyles(): WritingStyle[] {
  return BUILT_INS.map((b) => {
    const style: WritingStyle = {
      id: b.id,
      name: formatMessage({ id: b.nameId, defaultMessage: b.name }),
      promptTemplate: BUILT_IN_PROMPTS[b.id]!,
      isSystem: true,
      createdAt: 0,
      sortOrder: b.sortOrder,
    };
    if (b.descriptionId && b.description)
      style.description = formatMessage({ id: b.descriptionId, defaultMessage: b.description });
    if (b.disablesPostProcessing) style.shouldDisablePostProcessing = true;
    if (b.deprecated) style.isDeprecated = true;
    return style;
  });
}

export function isBuiltInStyleId(id: string): boolean {
  return BUILT_IN_STYLE_IDS.includes(id);
}

// The loaded catalogue: `toneById` holds every style, built-in and the
// user's, keyed by id.
type StyleState = Pick<AppState, "toneById" | "userById">;

export function knownStyles(state: Pick<AppState, "toneById">): Record<string, WritingStyle> {
  return state.toneById;
}

export function currentUser(state: Pick<AppState, "userById">): User | undefined {
  return state.userById[LOCAL_USER_ID];
}

export function activeStyleIds(state: StyleState): string[] {
  const styles = knownStyles(state);
  const ids = (currentUser(state)?.activeToneIds ?? []).filter((id) => id in styles);
  return ids.length > 0 ? ids : [DEFAULT_STYLE_ID];
}

export function manualStyleId(state: StyleState): string {
  const active = activeStyleIds(state);
  const selected = currentUser(state)?.selectedToneId;
  if (selected && selected in knownStyles(state) && active.includes(selected)) return selected;
  return active[0] ?? DEFAULT_STYLE_ID;
}

export function stylingMode(state: Pick<AppState, "userById">): StylingMode {
  return currentUser(state)?.stylingMode === "manual" ? "manual" : "app";
}

export interface StyledAppTarget {
  toneId?: string | null;
}

export function styleForDictation(state: AppState, appTarget: StyledAppTarget | null): string | null {
  if (stylingMode(state) === "manual") return manualStyleId(state);
  return appTarget?.toneId ?? null;
}

export function styleInstructions(state: AppState, id: string | null): string {
  const styles = knownStyles(state);
  const style = (id && styles[id]) || styles[DEFAULT_STYLE_ID];
  if (!style) throw new Error("Default tone not found in state");
  return style.promptTemplate;
}

// Retired styles are shown only while something still names them.
export function visibleStyleIds(state: AppState, appTargetToneIds: (string | null | undefined)[] = []): string[] {
  const user = currentUser(state);
  const inUse = new Set<string>([
    ...(user?.selectedToneId ? [user.selectedToneId] : []),
    ...(state.userPrefs?.activeToneId ? [state.userPrefs.activeToneId] : []),
    ...activeStyleIds(state),
    ...appTargetToneIds.filter((id): id is string => typeof id === "string"),
  ]);
  const rank = (style: WritingStyle) => (style.isSystem ? 2 : 0);
  return Object.values(knownStyles(state))
    .filter((style) => !style.isDeprecated || inUse.has(style.id))
    .sort((a, b) => rank(a) - rank(b) || b.createdAt - a.createdAt)
    .map((style) => style.id);
}

export function styleById(state: AppState, id: string | null): WritingStyle | null {
  if (!id) return null;
  return knownStyles(state)[id] ?? null;
}
