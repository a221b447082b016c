import { describe, expect, it } from "vitest";
import { defaultPreferences, LOCAL_USER_ID, type UserPreferences } from "../../data/user";
import { createAppStore, type AppState } from "../../state/store";
import {
  dictateCombo,
  isPillVisible,
  pillView,
  pillWindowSize,
  styleInfo,
  toggledTranslationOverride,
  translationCode,
} from "./decisions";

interface Setup {
  phase?: string;
  mode?: string | null;
  inputMode?: "voice" | "type";
  visibility?: string;
  onboarded?: boolean;
  override?: boolean;
  prefs?: Partial<UserPreferences>;
  user?: Record<string, unknown>;
  tones?: Record<string, { name: string }>;
  translationOverride?: string | null;
  hotkeys?: Record<string, unknown>;
}

function state(setup: Setup = {}): AppState {
  const s = structuredClone(createAppStore({ persists: false }).getState());
  s.overlayPhase = setup.phase ?? "idle";
  s.activeRecordingMode = setup.mode ?? null;
  s.assistantInputMode = setup.inputMode ?? "voice";
  s.userPrefs = {
    ...defaultPreferences(),
    dictationPillVisibility: (setup.visibility ?? "while_active") as UserPreferences["dictationPillVisibility"],
    ...setup.prefs,
  };
  s.userById = { [LOCAL_USER_ID]: { id: LOCAL_USER_ID, onboarded: setup.onboarded ?? true, ...setup.user } as never };
  if (setup.override) s.onboarding = { dictationOverrideEnabled: true };
  s.toneById = (setup.tones ?? {}) as AppState["toneById"];
  s.translationTargetOverride = setup.translationOverride ?? null;
  s.hotkeyById = (setup.hotkeys ?? {}) as AppState["hotkeyById"];
  return s;
}

describe("whether the pill is on screen", () => {
  it.each<[string, Setup, boolean]>([
    ["hidden, even while recording", { visibility: "hidden", phase: "recording" }, false],
    ["hidden, even in agent mode", { visibility: "hidden", mode: "agent" }, false],
    ["while active and idle", { visibility: "while_active" }, false],
    ["while active and recording", { visibility: "while_active", phase: "recording" }, true],
    ["while active and loading", { visibility: "while_active", phase: "loading" }, true],
    ["while active in agent mode", { visibility: "while_active", mode: "agent" }, true],
    ["an unknown setting counts as while active", { visibility: "sometimes" }, false],
    ["persistent and idle", { visibility: "persistent" }, true],
    ["not onboarded", { visibility: "persistent", phase: "recording", onboarded: false }, false],
    ["not onboarded with the override", { visibility: "persistent", onboarded: false, override: true }, true],
  ])("%s", (_name, setup, visible) => {
    expect(isPillVisible(state(setup))).toBe(visible);
  });

  it("stays hidden before the first mirror arrived", () => {
    const empty = createAppStore({ persists: false }).getState();
    expect(isPillVisible(empty)).toBe(false);
  });
});

describe("chips, arrows and buttons", () => {
  const manual = { stylingMode: "manual" };
  it.each<[string, Setup, { hovered?: boolean; tooltip?: boolean }, Record<string, boolean>]>([
    ["nothing extra while idle without hover", {}, {}, { chipsShown: false, arrowsShown: false, cancelShown: false }],
    ["chips on hover while idle", {}, { hovered: true }, { chipsShown: true, arrowsShown: true, cancelShown: false }],
    ["no chips on hover while recording", { phase: "recording" }, { hovered: true }, { chipsShown: false, cancelShown: true }],
    ["chips while the tooltip flashes", { phase: "recording" }, { tooltip: true }, { chipsShown: true, arrowsShown: false }],
    ["manual styling shows chips and arrows while recording", { phase: "recording", user: manual }, {}, { chipsShown: true, arrowsShown: true }],
    ["manual styling shows nothing while loading", { phase: "loading", user: manual }, {}, { chipsShown: false, arrowsShown: false }],
    ["no chips in agent mode", { mode: "agent" }, { hovered: true, tooltip: true }, { chipsShown: false, arrowsShown: false }],
    ["no cancel in agent mode", { mode: "agent", phase: "recording" }, { hovered: true }, { cancelShown: false }],
    ["typing button in agent voice mode", { mode: "agent" }, {}, { typingButtonShown: true }],
    ["no typing button while typing", { mode: "agent", inputMode: "type" }, {}, { typingButtonShown: false }],
    ["no typing button outside agent mode", {}, {}, { typingButtonShown: false }],
  ])("%s", (_name, setup, local, expected) => {
    const view = pillView(state(setup), { hovered: false, tooltip: false, expanded: false, ...local }, "linux");
    expect(view).toMatchObject(expected);
  });

  it("is expanded while recording even before the follower says so", () => {
    expect(pillView(state({ phase: "recording" }), { hovered: false, tooltip: false, expanded: false }, "linux").expanded).toBe(true);
    expect(pillView(state(), { hovered: false, tooltip: false, expanded: false }, "linux").expanded).toBe(false);
  });
});

describe("translation chip", () => {
  it.each<[string, Setup, string | null, boolean, "off" | null]>([
    ["no target without translation", {}, null, false, null],
    ["the preference's target", { prefs: { translationEnabled: true, translationTargetLanguage: "de" } }, "DE", true, "off"],
    [
      "suspended by the override: shown struck through, a press restores it",
      { prefs: { translationEnabled: true, translationTargetLanguage: "fr" }, translationOverride: "off" },
      "FR",
      false,
      null,
    ],
    ["a disabled preference shows nothing", { prefs: { translationEnabled: false, translationTargetLanguage: "fr" } }, null, false, null],
    ["an explicit override wins", { translationOverride: "pt-BR" }, "PT", true, "off"],
    ["target off in the preferences", { prefs: { translationEnabled: true, translationTargetLanguage: "off" } }, null, false, null],
  ])("%s", (_name, setup, code, active, toggled) => {
    const s = state(setup);
    const view = pillView(s, { hovered: true, tooltip: false, expanded: true }, "linux");
    expect(view.translationCode).toBe(code);
    expect(view.translationActive).toBe(active);
    expect(toggledTranslationOverride(s)).toBe(toggled);
  });

  it.each([
    ["de", "DE"],
    ["pt-BR", "PT"],
    ["yue", "YU"],
  ])("code of %s is %s", (target, code) => expect(translationCode(target)).toBe(code));
});

describe("writing style label", () => {
  const tones = { default: { name: "Polished" }, email: { name: "Email" }, chat: { name: "Chat" } };
  it.each<[string, Setup, { count: number; name: string }]>([
    ["the selected active style when manual", { tones, user: { stylingMode: "manual", activeToneIds: ["email", "chat"], selectedToneId: "chat" } }, { count: 2, name: "Chat" }],
    ["the first active style when the selected one is inactive", { tones, user: { stylingMode: "manual", activeToneIds: ["email", "gone"], selectedToneId: "chat" } }, { count: 1, name: "Email" }],
    ["the default style when no active one exists", { tones, user: { stylingMode: "manual", activeToneIds: ["gone"] } }, { count: 1, name: "Polished" }],
    ["a count of 0 when styles follow the app", { tones, user: { activeToneIds: ["email", "chat"] } }, { count: 0, name: "Email" }],
    ["a dash without styles", {}, { count: 0, name: "-" }],
  ])("%s", (_name, setup, info) => {
    expect(styleInfo(state(setup))).toEqual(info);
  });
});

describe("dictate hotkey hint", () => {
  it("uses the first stored dictate combo with keys", () => {
    const s = state({
      hotkeys: {
        a: { id: "a", actionName: "cancel-transcription", keys: ["Escape"] },
        b: { id: "b", actionName: "dictate", keys: [] },
        c: { id: "c", actionName: "dictate", keys: ["AltRight", "KeyD"] },
      },
    });
    expect(dictateCombo(s, "linux")).toEqual(["AltRight", "KeyD"]);
  });

  it.each([
    ["linux", ["ControlLeft", "Space"]],
    ["macos", ["Function"]],
    ["windows", ["MetaLeft", "ControlLeft"]],
  ] as const)("falls back to the %s default", (platform, combo) => {
    expect(dictateCombo(state(), platform)).toEqual(combo);
  });
});

describe("pill window size", () => {
  it.each<[string, Partial<AppState>, string]>([
    ["dictation outside agent mode", {}, "dictation"],
    ["compact for an empty agent pill", { activeRecordingMode: "agent" }, "assistant_compact"],
    [
      "expanded once the conversation has a message",
      { activeRecordingMode: "agent", pillConversationId: "c1", chatMessageIdsByConversationId: { c1: ["m1"] } },
      "assistant_expanded",
    ],
    [
      "expanded with a pending permission",
      { activeRecordingMode: "agent", pillConversationId: "c1", toolPermissionById: { p: { conversationId: "c1", status: "pending" } } },
      "assistant_expanded",
    ],
    [
      "compact when the permission belongs elsewhere",
      { activeRecordingMode: "agent", pillConversationId: "c1", toolPermissionById: { p: { conversationId: "c2", status: "pending" } } },
      "assistant_compact",
    ],
    ["typing", { activeRecordingMode: "agent", assistantInputMode: "type" }, "assistant_typing"],
  ])("%s", (_name, fields, size) => {
    expect(pillWindowSize({ ...state(), ...fields })).toBe(size);
  });
});
