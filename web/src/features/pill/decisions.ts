// What the pill shows, decided from the window's store (a mirror of "main")
// and the hover state the native follower reports. Plain functions so every
// rule can be checked with a table; the view only reads their answers.
import { LOCAL_USER_ID, type PillVisibility } from "../../data/user";
import type { AppState } from "../../state/store";
import { DICTATE, resolveHotkeyCombos } from "../hotkeys/combos";
import type { Combo, Platform } from "../hotkeys/keys";
import { activeStyleIds, manualStyleId, stylingMode } from "../styles/catalogue";

export type OverlayPhase = "idle" | "recording" | "loading";
export type PillWindowSize = "dictation" | "assistant_compact" | "assistant_expanded" | "assistant_typing";

// Local state of the pill page, not mirrored from "main".
export interface PillLocal {
  hovered: boolean;
  tooltip: boolean;
}

export interface PillView {
  phase: OverlayPhase;
  agent: boolean;
  typing: boolean;
  manual: boolean;
  visible: boolean;
  expanded: boolean;
  styleName: string;
  dictateCombo: string[];
  translationCode: string | null;
  translationActive: boolean;
  chipsShown: boolean;
  arrowsShown: boolean;
  cancelShown: boolean;
  typingButtonShown: boolean;
}

// The store slices the pill's look depends on; the view selects exactly
// these so level reports do not re-render it.
export const PILL_SLICES = [
  "overlayPhase",
  "activeRecordingMode",
  "assistantInputMode",
  "userPrefs",
  "userById",
  "onboarding",
  "toneById",
  "hotkeyById",
  "translationTargetOverride",
  "transcriptionReadiness",
] as const satisfies readonly (keyof AppState)[];
export type PillState = Pick<AppState, (typeof PILL_SLICES)[number]>;

type Raw = Record<string, unknown>;
const asRecord = (value: unknown): Raw | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Raw) : null;

export function pillPhase(state: Pick<AppState, "overlayPhase">): OverlayPhase {
  const phase = state.overlayPhase;
  return phase === "recording" || phase === "loading" ? phase : "idle";
}

export function normalisePillVisibility(value: unknown): PillVisibility {
  return value === "hidden" || value === "persistent" ? value : "while_active";
}

function localUser(state: PillState): Raw | null {
  return asRecord(state.userById[LOCAL_USER_ID]) ?? asRecord(Object.values(state.userById)[0]);
}

export function isOnboarded(state: PillState): boolean {
  if (localUser(state)?.onboarded === true) return true;
  return asRecord(state.onboarding)?.dictationOverrideEnabled === true;
}

export function isPillVisible(state: PillState): boolean {
  if (!isOnboarded(state)) return false;
  const visibility = normalisePillVisibility(state.userPrefs?.dictationPillVisibility);
  if (visibility === "hidden") return false;
  return pillPhase(state) !== "idle" || state.activeRecordingMode === "agent" || visibility !== "while_active";
}

// The writing-style label: the name of the style a dictation would use in
// manual mode, "-" while that style has no name.
export function styleName(state: PillState): string {
  const name = state.toneById[manualStyleId(state)]?.name;
  return typeof name === "string" && name !== "" ? name : "-";
}

export function isManualStyling(state: PillState): boolean {
  return stylingMode(state) === "manual";
}

export function styleInfo(state: PillState): { count: number; name: string } {
  const manual = isManualStyling(state);
  return { count: manual ? activeStyleIds(state).length : 0, name: styleName(state) };
}

// The combo the hint names: the first stored "dictate" combo, else the
// platform's default.
export function dictateCombo(state: PillState, platform: Platform): Combo {
  return resolveHotkeyCombos(state, DICTATE, platform)[0] ?? [];
}

// Translation: the override wins unless it is "off"; otherwise the
// preferences' target while translation is enabled there.
function preferenceTarget(state: PillState): string | null {
  const prefs = state.userPrefs;
  if (!prefs?.translationEnabled) return null;
  const target = prefs.translationTargetLanguage;
  return target && target !== "off" ? target : null;
}

export function shownTranslationTarget(state: PillState): string | null {
  const override = state.translationTargetOverride;
  if (override && override !== "off") return override;
  return preferenceTarget(state);
}

export function isTranslationActive(state: PillState): boolean {
  if (state.translationTargetOverride === "off") return false;
  return shownTranslationTarget(state) !== null;
}

// "pt-BR" shows "PT"; at most two letters.
export function translationCode(target: string): string {
  return target.split("-")[0].toUpperCase().slice(0, 2);
}

// The pill's switch suspends the translation in force and restores it.
export function toggledTranslationOverride(state: PillState): "off" | null {
  return isTranslationActive(state) ? "off" : null;
}

// The pill conversation is "busy" once it has a message or a pending tool
// permission; the window then needs the larger assistant size.
function conversationBusy(
  state: Pick<AppState, "pillConversationId" | "chatMessageIdsByConversationId" | "toolPermissionById">,
): boolean {
  const id = state.pillConversationId;
  if (!id) return false;
  if ((state.chatMessageIdsByConversationId[id] ?? []).length > 0) return true;
  return Object.values(state.toolPermissionById).some((permission) => {
    const record = asRecord(permission);
    return record?.conversationId === id && (record.status === undefined || record.status === "pending");
  });
}

export function pillWindowSize(
  state: Pick<
    AppState,
    "activeRecordingMode" | "assistantInputMode" | "pillConversationId" | "chatMessageIdsByConversationId" | "toolPermissionById"
  >,
): PillWindowSize {
  if (state.activeRecordingMode !== "agent") return "dictation";
  if (state.assistantInputMode === "type") return "assistant_typing";
  return conversationBusy(state) ? "assistant_expanded" : "assistant_compact";
}

export function pillView(state: PillState, local: PillLocal & { expanded: boolean }, platform: Platform): PillView {
  const phase = pillPhase(state);
  const agent = state.activeRecordingMode === "agent";
  const typing = state.assistantInputMode === "type";
  const manual = isManualStyling(state);
  const { hovered, tooltip } = local;
  const target = shownTranslationTarget(state);
  return {
    phase,
    agent,
    typing,
    manual,
    visible: isPillVisible(state),
    // The follower reports expanded while the phase is not idle; the page
    // does not wait for that report to draw the recording pill.
    expanded: local.expanded || phase !== "idle" || hovered,
    styleName: styleName(state),
    dictateCombo: dictateCombo(state, platform),
    translationCode: target === null ? null : translationCode(target),
    translationActive: isTranslationActive(state),
    chipsShown: !agent && ((hovered && phase === "idle") || tooltip || (manual && phase === "recording")),
    arrowsShown: !agent && (hovered || (manual && phase === "recording")),
    cancelShown: !agent && phase !== "idle" && hovered,
    typingButtonShown: agent && !typing,
  };
}
