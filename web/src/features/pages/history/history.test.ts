import { warningSentence } from "./warnings";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { createAppStore } from "../../../state/store";
import { newTranscription, type Transcription } from "../../../data/transcription-repo";
import {
  addedAtFront,
  apiKeyLabel,
  firstPageIds,
  formatCreatedAt,
  formatDuration,
  formatLength,
  mergePage,
  rowChips,
  shownPostProcessPrompt,
  waveformBars,
} from "./decisions";
import {
  deleteTranscript,
  loadFirstPage,
  loadNextPage,
  pasteTranscript,
  retranscribe,
  retranscribeDefaults,
  type RetranscribeEngines,
} from "./actions";
import { defaultPreferences, type UserPreferences } from "../../../data/preferences-repo";
import { defaultLocalUser, LOCAL_USER_ID, type User } from "../../../data/user";
import { builtInStyles } from "../../styles/catalogue";
import type { ApiKey } from "../../../data/api-key-repo";

const row = (id: string, fields: Partial<Transcription> = {}): Transcription =>
  newTranscription({ id, transcript: "hello", createdAt: "2026-03-05T16:07:00.000Z", ...fields });

const written = (id: string, timestamp = 1000) => ({ id, transcript: `text ${id}`, timestamp });

describe("history decisions", () => {
  it.each([
    ["pending row", row("a", { transcript: "" }), ["transcribing"]],
    ["empty transcript with an empty raw one is not pending", row("a", { transcript: "", rawTranscript: "" }), []],
    ["failed with audio", row("a", { transcript: "[Transcription Failed]", rawTranscript: "", audio: { filePath: "x", durationMs: 1 } }), ["failed"]],
    ["cancelled", row("a", { transcript: "[Transcription Cancelled]", rawTranscript: "", warnings: ["w"] }), ["cancelled"]],
    ["received remotely", row("a", { remoteStatus: "received" }), ["remote"]],
    ["sent", row("a", { remoteStatus: "sent" }), ["sent"]],
  ])("chips: %s", (_name, record, kinds) => {
    expect(rowChips(record).map((c) => c.kind)).toEqual(kinds);
  });

  it("a failed row without audio says so in its chip", () => {
    expect(rowChips(row("a", { transcript: "[Transcription Failed]", rawTranscript: "" }))).toEqual([{ kind: "failed", withAudio: false }]);
  });

  it.each([
    [0, "0:00"],
    [59_400, "0:59"],
    [59_500, "1:00"],
    [125_000, "2:05"],
  ])("length of %i ms is %s", (ms, label) => expect(formatLength(ms)).toBe(label));

  it.each([
    [null, null],
    [999, "999ms"],
    [1000, "1.00s"],
    [12_345, "12.35s"],
  ])("duration %s reads %s", (ms, label) => expect(formatDuration(ms)).toBe(label));

  it.each([
    ["en", "Mar 5, 2026, 4:07 PM"],
    ["de", "05.03.2026, 16:07"],
    ["zh-CN", "2026年3月5日 16:07"],
  ] as const)("dates read the %s way in local time: %s", (locale, shown) => {
    const local = new Date(2026, 2, 5, 16, 7).toISOString();
    expect(formatCreatedAt(local, locale)).toBe(shown);
  });

  it("durations write their number the locale's way", () => {
    expect(formatDuration(12_345, "de")).toBe("12,35s");
  });

  it("a further page skips ids already listed and is full at 50", () => {
    const page = Array.from({ length: 50 }, (_, i) => row(`r${i}`));
    expect(mergePage(["r0", "x"], page).ids.slice(0, 3)).toEqual(["r0", "x", "r1"]);
    expect(mergePage([], page).hasMore).toBe(true);
    expect(mergePage([], page.slice(1)).hasMore).toBe(false);
  });

  it("the first page keeps a newer row a dictation added while it loaded", () => {
    const added = row("new", { createdAt: "2026-03-06T00:00:00.000Z" });
    const older = row("old", { createdAt: "2026-01-01T00:00:00.000Z" });
    const page = [row("p1", { createdAt: "2026-03-05T00:00:00.000Z" })];
    expect(firstPageIds(["new", "old"], { new: added, old: older }, page)).toEqual(["new", "p1"]);
  });

  it.each([
    ["a dictation's row at the front", { ids: ["a", "b"], loaded: true }, ["n", "a", "b"], true],
    ["the first load", { ids: [], loaded: false }, ["a"], false],
    ["an updated row moved to the front", { ids: ["a", "b"], loaded: true }, ["b", "a"], false],
    ["a further page", { ids: ["a"], loaded: true }, ["a", "b"], false],
  ])("counted as new: %s", (_name, before, after, counted) => expect(addedAtFront(before, after)).toBe(counted));

  it.each([
    [null, "None"],
    ["gone", "Unknown"],
    ["k1", "Groq (••••1234)"],
    ["k2", "Plain"],
  ])("API key %s reads %s", (id, label) => {
    const keys = { k1: { name: "Groq", keySuffix: "1234" }, k2: { name: "Plain", keySuffix: null } } as unknown as Record<string, ApiKey>;
    const shown = apiKeyLabel(id, keys);
    expect("text" in shown ? shown.text : shown.en).toBe(label);
  });

  it("the post-processing prompt shows the raw transcript as a placeholder once", () => {
    expect(shownPostProcessPrompt("Clean: hi there. Again hi there", "  hi there ")).toBe("Clean: <transcript>. Again hi there");
    expect(shownPostProcessPrompt(null, "x")).toBe("");
  });

  it("waveform bars are repeatable, clamped in count and height", () => {
    const bars = waveformBars("abc", 5000, 240);
    expect(bars).toHaveLength(60);
    expect(waveformBars("abc", 5000, 240)).toEqual(bars);
    expect(waveformBars("abd", 5000, 240)).not.toEqual(bars);
    expect(waveformBars("abc", 5000, 10)).toHaveLength(24);
    expect(waveformBars("abc", 5000, 10_000)).toHaveLength(120);
    for (const height of bars) expect(height).toBeGreaterThanOrEqual(42);
    for (const height of bars) expect(height).toBeLessThanOrEqual(90);
  });
});

describe("history actions", () => {
  let transport: FakeTransport;
  beforeEach(() => {
    transport = new FakeTransport();
    setTransport(transport);
  });
  afterEach(() => setTransport(null));

  it("after a local delete the next page asks for offset 49 and skips listed ids", async () => {
    const store = createAppStore({ persists: false });
    const first = Array.from({ length: 50 }, (_, i) => written(`r${i}`, 100_000 - i));
    transport.replies.set("transcription_list", (args: { offset: number }) =>
      args.offset === 0 ? first : [written("r49"), written("r50")],
    );
    transport.replies.set("transcription_count", () => 52);
    transport.replies.set("transcription_delete", () => null);
    await loadFirstPage(store, 50);
    expect(store.getState().transcriptions.hasMore).toBe(true);
    await deleteTranscript(store, "r3");
    expect(store.getState().transcriptions.totalCount).toBe(51);
    await loadNextPage(store);
    expect(transport.callsTo("transcription_list")[1]).toEqual({ limit: 50, offset: 49 });
    const ids = store.getState().transcriptions.transcriptionIds;
    expect(ids).toHaveLength(50);
    expect(ids.at(-1)).toBe("r50");
    expect(store.getState().transcriptions.hasMore).toBe(false);
  });

  it("a failed delete puts the row back where it was and shows the error", async () => {
    const store = createAppStore({ persists: false });
    transport.replies.set("transcription_list", () => [written("a", 3), written("b", 2), written("c", 1)]);
    transport.replies.set("transcription_count", () => 3);
    transport.replies.set("transcription_delete", () => {
      throw "disk full";
    });
    await loadFirstPage(store);
    await deleteTranscript(store, "b");
    const state = store.getState();
    expect(state.transcriptions.transcriptionIds).toEqual(["a", "b", "c"]);
    expect(state.transcriptions.totalCount).toBe(3);
    expect(state.transcriptionById.b.transcript).toBe("text b");
    expect(state.snackbarMessage).toBe("Lorvo could not read or save its data. Try again; if it keeps failing, restart Lorvo.");
    expect(state.snackbarMode).toBe("error");
  });

  it("paste gives focus back first, waits, then pastes with the default keybind", async () => {
    const store = createAppStore({ persists: false });
    transport.replies.set("restore_overlay_focus", () => null);
    transport.replies.set("paste", () => null);
    const waits: number[] = [];
    await pasteTranscript(store, row("p", { transcript: "Paste me." }), async (ms) => void waits.push(ms));
    expect(transport.calls.filter((c) => !c.command.startsWith("plugin:")).map((c) => c.command)).toEqual(["restore_overlay_focus", "paste"]);
    expect(transport.callsTo("paste")).toEqual([{ text: "Paste me.", keybind: null }]);
    expect(waits).toEqual([150]);
    transport.replies.set("paste", () => {
      throw "No focused field";
    });
    await pasteTranscript(store, row("p"), async () => undefined);
    expect(store.getState().snackbarMessage).toBe(
      "No text field has the focus. Click into the field where the text should go, then try again.",
    );
  });

  function engines(raw: string, final: string): RetranscribeEngines {
    return {
      transcribe: async () => ({ rawTranscript: raw, warnings: ["slow"], metadata: { modelSize: "base", transcriptionMode: "local", transcriptionDurationMs: 12 } }),
      postProcess: async (_store, sanitized) => ({
        transcript: final || "",
        warnings: [],
        metadata: { postProcessMode: "api", postProcessPrompt: `P ${sanitized}` },
        appliedTranslation: false,
        translationDurationMs: null,
      }),
    } as RetranscribeEngines;
  }

  it("re-transcription saves the new texts and metadata over the stored audio", async () => {
    const store = createAppStore({ persists: false });
    store.setState((d) => {
      d.transcriptionById.t1 = row("t1", { transcript: "[Transcription Failed]", audio: { filePath: "t1.wav", durationMs: 1000 } });
      d.termById.k = { id: "k", createdAt: "2026-01-01T00:00:00.000Z", sourceValue: "lorvoh", destinationValue: "Lorvo", isReplacement: true };
    });
    transport.replies.set("transcription_audio_load", () => ({ samples: [0, 0.5], sampleRate: 16000 }));
    transport.replies.set("transcription_update", (args: { transcription: unknown }) => args.transcription);
    const saved = await retranscribe(store, "t1", "default", "en", engines("open lorvoh now", "Open Lorvo now."));
    expect(transport.callsTo("transcription_audio_load")).toEqual([{ id: "t1" }]);
    expect(saved).toMatchObject({
      transcript: "Open Lorvo now.",
      rawTranscript: "open lorvoh now",
      sanitizedTranscript: "open Lorvo now",
      modelSize: "base",
      transcriptionMode: "local",
      postProcessMode: "api",
      warnings: ["slow"],
    });
    expect(store.getState().transcriptionById.t1.transcript).toBe("Open Lorvo now.");
  });

  it("re-transcription that ends empty fails and writes nothing", async () => {
    const store = createAppStore({ persists: false });
    store.setState((d) => void (d.transcriptionById.t1 = row("t1", { audio: { filePath: "t1.wav", durationMs: 1000 } })));
    transport.replies.set("transcription_audio_load", () => ({ samples: [0], sampleRate: 16000 }));
    await expect(retranscribe(store, "t1", null, "en", engines("", ""))).rejects.toThrow("Retranscription produced no text.");
    await expect(retranscribe(store, "missing", null, "en", engines("a", "a"))).rejects.toThrow("Transcription not found.");
    expect(transport.callsTo("transcription_update")).toEqual([]);
  });
});

describe("stored warnings", () => {
  it.each([
    ["Transcription failed: [STT-20] Invalid API key", "Transcription failed. The service did not accept this API key."],
    ["Post-processing returned an unusable result (failed validation: processedTranscription); using the raw transcript.", "Rewriting did not give a usable text"],
    ["Post-processing took too long; using the raw transcript.", "Rewriting took too long"],
    ["No API key configured for API transcription.", "Speech to text has no API key."],
    ["Local streaming session unavailable, falling back to batch mode (x)", "Live transcription was not available"],
    ["something new", "Something did not go as planned"],
  ])("%j reads as a sentence with the stored text as detail", (raw, start) => {
    const shown = warningSentence(raw);
    expect(shown.text.startsWith(start)).toBe(true);
    expect(shown.text).not.toContain(raw);
    expect(shown.detail).toBe(raw);
  });
});

describe("re-transcription defaults", () => {
  const STYLES = ["mine", "default", "verbatim", "email"];
  const LANGUAGES = ["auto", "en", "de", "pt", "zh-CN"];
  function state(prefs: Partial<UserPreferences>, user: Partial<User>, locale = "en") {
    vi.spyOn(navigator, "languages", "get").mockReturnValue([locale]);
    const store = createAppStore({ persists: false });
    store.setState((d) => {
      d.userPrefs = { ...defaultPreferences(), ...prefs };
      d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), ...user };
      for (const style of builtInStyles()) d.toneById[style.id] = style;
    });
    return store.getState();
  }
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["rewriting off: the words as spoken, in the interface's language", { postProcessingMode: "none" }, {}, "en", { toneId: "verbatim", language: "en" }],
    ["rewriting on, per app: the default tone", { postProcessingMode: "api", activeToneId: "email" }, {}, "en", { toneId: "email", language: "en" }],
    ["rewriting on, per app without one: the built-in default", { postProcessingMode: "api", activeToneId: null }, {}, "de", { toneId: "default", language: "de" }],
    ["rewriting on, manual: the selected tone", { postProcessingMode: "api" }, { stylingMode: "manual", activeToneIds: ["default", "email"], selectedToneId: "email" }, "en", { toneId: "email", language: "en" }],
    ["the chosen dictation language", { postProcessingMode: "none" }, { preferredLanguage: "zh-CN" }, "en", { toneId: "verbatim", language: "zh-CN" }],
    ["a regional locale the table lacks: its language", { postProcessingMode: "none" }, {}, "pt-BR", { toneId: "verbatim", language: "pt" }],
    ["a language the table lacks: auto-detect", { postProcessingMode: "none" }, { preferredLanguage: "tlh" }, "en", { toneId: "verbatim", language: "auto" }],
  ] as const)("%s", (_name, prefs, user, locale, expected) => {
    expect(retranscribeDefaults(state(prefs as Partial<UserPreferences>, user as Partial<User>, locale), STYLES, LANGUAGES)).toEqual(expected);
  });

  it("a tone the list lacks falls back to the first", () => {
    expect(retranscribeDefaults(state({ postProcessingMode: "api", activeToneId: "gone" }, {}), STYLES, LANGUAGES).toneId).toBe("mine");
  });
});
