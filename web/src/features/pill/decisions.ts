// What the pill shows, decided from the window's store (a mirror of "main")
// and the hover state the native follower reports. Plain functions so every
// rule can be checked with a table; the view only reads their answers.
import { LOCAL_USER_ID, type PillVisibility } from "../../data/user";
import type { AppState } from "../../state/store";

export type OverlayPhase = "idle" | "recording" | "loading";
export type PillWindowSize = "dictation" | "assistant_compact" | "assistant_expanded" | "assistant_typing";
export type Platform = "darwin" | "win32" | "linux";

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

// Writing styles: the user's active ones that exist, ["default"] when none
// does; the current one is the selected style when it is active.
export function activeStyleIds(state: PillState): string[] {
  const ids = localUser(state)?.activeToneIds;
  const known = Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string" && id in state.toneById) : [];
  return known.length > 0 ? known : ["default"];
}

export function currentStyleId(state: PillState): string {
  const active = activeStyleIds(state);
  const selected = localUser(state)?.selectedToneId;
  return typeof selected === "string" && active.includes(selected) ? selected : active[0];
}

export function styleName(state: PillState): string {
  const name = asRecord(state.toneById[currentStyleId(state)])?.name;
  return typeof name === "string" && name !== "" ? name : "-";
}

export function isManualStyling(state: PillState): boolean {
  return localUser(state)?.stylingMode === "manual";
}

export function styleInfo(state: PillState): { count: number; name: string } {
  const manual = isManualStyling(state);
  return { count: manual ? activeStyleIds(state).length : 0, name: styleName(state) };
}

export function platformOf(userAgent: string): Platform {
  const agent = userAgent.toLowerCase();
  if (agent.includes("mac")) return "darwin";
  if (agent.includes("win")) return "win32";
  return "linux";
}

const DEFAULT_DICTATE_COMBO: Record<Platform, string[]> = {
  darwin: ["Function"],
  win32: ["MetaLeft", "ControlLeft"],
  linux: ["ControlLeft", "Space"],
};

// The first stored "dictate" combo with keys, else the platform's default.
export function dictateCombo(state: PillState, platform: Platform): string[] {
  for (const hotkey of Object.values(state.hotkeyById)) {
    const record = asRecord(hotkey);
    if (record?.actionName !== "dictate" || !Array.isArray(record.keys)) continue;
    const keys = record.keys.filter((key): key is string => typeof key === "string");
    if (keys.length > 0) return keys;
  }
  return DEFAULT_DICTATE_COMBO[platform] ?? ["?"];
}

export function formatKeyLabel(name: string, platform: Platform): string {
  const lower = name.toLowerCase();
  if (lower.startsWith("key")) return name.slice(3).toUpperCase();
  if (lower.startsWith("meta")) return platform === "darwin" ? "⌘" : "⊞";
  if (lower.startsWith("control")) return platform === "darwin" ? "⌃" : "Ctrl";
  if (lower.startsWith("shift")) return platform === "darwin" ? "⇧" : "Shift";
  if (lower.startsWith("alt") || lower.startsWith("option")) return platform === "darwin" ? "⌥" : "Alt";
  if (lower.startsWith("function")) return "Fn";
  return name;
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
