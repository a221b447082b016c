import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { createAppStore, type AppStore } from "../../state/store";
import { defaultLocalUser, defaultPreferences, LOCAL_USER_ID, type User } from "../../data/user";
import type { RecordedAudio } from "./audio";
import { createDictationRuntime, type DictationRuntime } from "./start";
import { DIMMED_VOLUME_KEY, RECORDING_LIMIT_MS, RECORDING_WARNING_MS, cleanUpAfterEarlierPage } from "./controller";
import { setLanguageModelSteps, setTranscriptionRoutes, NO_LANGUAGE_MODEL, type TranscriptionOutcome, type TranscriptionSession } from "./seams";
import { addWordUsage, completeStalePendingRows, countWords, FAILED_TRANSCRIPT, CANCELLED_TRANSCRIPT, updateStreak } from "./history";
import { builtInStyles } from "../styles/catalogue";
import { handleRemoteFinalText } from "./remote";
import { OUTPUT_GRACE_MS } from "./after-output";
import { combosToSync } from "../hotkeys/combos";
import { setHeldKeys } from "../hotkeys/held-keys";

interface Harness {
  transport: FakeTransport;
  store: AppStore;
  runtime: DictationRuntime;
  finalize: ReturnType<typeof vi.fn>;
  toasts(): { title: string; message: string; toastType: string; duration?: number; action?: string }[];
  commands(): string[];
  rows: Map<string, Record<string, unknown>>;
}

let current: Harness | null = null;

function harness(options: { outcome?: TranscriptionOutcome | (() => Promise<TranscriptionOutcome>); prefs?: Record<string, unknown>; user?: Partial<User>; route?: unknown } = {}): Harness {
  const transport = new FakeTransport("main");
  setTransport(transport);
  const rows = new Map<string, Record<string, unknown>>();
  let volume = 0.8;
  const ok = () => null;
  for (const name of ["set_phase", "play_audio", "reset_key_listener_state", "set_overlay_focusable", "plugin:event|emit_to", "paste", "remote_sender_deliver_final_text", "surface_main_window"])
    transport.replies.set(name, ok);
  transport.replies.set("start_recording", () => ({ sampleRate: 48000 }));
  let recording = false;
  transport.replies.set("start_recording", () => {
    recording = true;
    return { sampleRate: 48000 };
  });
  transport.replies.set("stop_recording", () => {
    if (!recording) throw "not recording";
    recording = false;
    return { samples: Array.from({ length: 4800 }, (_, i) => Math.sin(i / 10) / 2), sampleRate: 48000 };
  });
  transport.replies.set("get_text_field_info", () => ({ cursorPosition: 0, selectionLength: 0, textContent: "" }));
  transport.replies.set("get_screen_context", () => ({ screenContext: null }));
  transport.replies.set("get_current_app_info", () => ({ appId: "gedit", appName: "Gedit", iconBase64: "", isSelf: false }));
  transport.replies.set("get_system_volume", () => volume);
  transport.replies.set("set_system_volume", (args: { volume: number }) => void (volume = args.volume));
  transport.replies.set("store_transcription_audio_pcm16", () => ({ filePath: "/audio/x.wav", durationMs: 100 }));
  const write = (args: { transcription: Record<string, unknown> }) => {
    rows.set(String(args.transcription.id), args.transcription);
    return args.transcription;
  };
  transport.replies.set("transcription_create", write);
  transport.replies.set("transcription_update", write);
  transport.replies.set("transcription_list", () => [...rows.values()]);

  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), ...options.user };
    d.userPrefs = { ...defaultPreferences(), ...options.prefs } as never;
    for (const style of builtInStyles()) d.toneById[style.id] = style;
    d.termById = { t: { id: "t", createdAt: "2026-01-01T00:00:00.000Z", sourceValue: "kubernetes", destinationValue: "K8s", isReplacement: true } };
  });
  const outcome = options.outcome ?? { rawTranscript: "hello kubernetes", metadata: { transcriptionMode: "api", transcriptionDurationMs: 12 }, warnings: [] };
  const finalize = vi.fn(typeof outcome === "function" ? outcome : async () => outcome);
  const session: TranscriptionSession = {
    supportsStreaming: () => false,
    setInterimResultCallback: () => undefined,
    onRecordingStart: () => undefined,
    finalize: finalize as unknown as TranscriptionSession["finalize"],
    cleanup: () => undefined,
  };
  setTranscriptionRoutes({ resolveTranscriptionPrefs: () => (options.route ?? { mode: "api" }) as never, createTranscriptionSession: () => session });
  const users = {
    updateUser: async (change: (user: User) => void) => {
      store.setState((d) => change(d.userById[LOCAL_USER_ID]!));
    },
  };
  const runtime = createDictationRuntime(store, "linux", users);
  const h: Harness = {
    transport,
    store,
    runtime,
    finalize,
    rows,
    toasts: () =>
      transport
        .callsTo("plugin:event|emit_to")
        .filter((a) => a.event === "toast")
        .map((a) => a.payload.toast),
    commands: () => transport.calls.map((c) => c.command).filter((c) => !c.startsWith("plugin:")),
  };
  current = h;
  return h;
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const hold = (h: Harness, keys: string[]) => setHeldKeys(h.store, keys);

async function pushToTalk(h: Harness, holdMs = 2000) {
  hold(h, ["ControlLeft", "Space"]);
  await settle();
  await vi.advanceTimersByTimeAsync(holdMs);
  hold(h, []);
  await vi.advanceTimersByTimeAsync(100);
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  setLanguageModelSteps(NO_LANGUAGE_MODEL);
});

afterEach(async () => {
  current?.runtime.stop();
  await vi.advanceTimersByTimeAsync(1000);
  current = null;
  setTransport(null);
  setTranscriptionRoutes(null);
  vi.useRealTimers();
});

describe("one dictation from the held keys to the history row", () => {
  it("push-to-talk pastes the sanitized text with one space and completes the pending row", async () => {
    const h = harness();
    await pushToTalk(h);
    expect(h.transport.callsTo("paste")).toEqual([{ text: "hello K8s ", keybind: null }]);
    const creates = h.transport.callsTo("transcription_create");
    expect(creates).toHaveLength(1);
    expect(creates[0].transcription).toMatchObject({ transcript: "", rawTranscript: null, audio: { filePath: "/audio/x.wav" } });
    const updates = h.transport.callsTo("transcription_update");
    expect(updates).toHaveLength(1);
    expect(updates[0].transcription).toMatchObject({
      id: creates[0].transcription.id,
      transcript: "hello K8s",
      rawTranscript: "hello kubernetes",
      sanitizedTranscript: "hello K8s",
      transcriptionMode: "api",
      transcriptionDurationMs: 12,
      postProcessMode: "none",
      audio: { filePath: "/audio/x.wav" },
      warnings: null,
    });
    const bytes = h.transport.callsTo("store_transcription_audio_pcm16")[0] as Uint8Array;
    expect(bytes.length).toBe(1600 * 2); // 4800 samples at 48 kHz → 1600 at 16 kHz
    expect(h.store.getState().transcriptions.transcriptionIds[0]).toBe(creates[0].transcription.id);
    expect(h.store.getState().userById[LOCAL_USER_ID]!.wordsTotal).toBe(2);
    expect(h.store.getState().activeRecordingMode).toBeNull();
    expect(h.transport.callsTo("set_phase").map((a) => a.phase)).toEqual(["recording", "loading", "idle"]);
  });

  // The calls after the stop's and the paste's answer, in order, and the
  // recording mode the store held when the paste was asked.
  async function afterTheStop(transcribeMs: number, pasteMs: number) {
    const h = harness({
      outcome: () =>
        new Promise<TranscriptionOutcome>((resolve) =>
          setTimeout(() => resolve({ rawTranscript: "hello kubernetes", metadata: {}, warnings: [] }), transcribeMs),
        ),
    });
    const order: string[] = [];
    for (const name of ["set_phase", "set_overlay_focusable", "store_transcription_audio_pcm16", "transcription_create"]) {
      const reply = h.transport.replies.get(name)!;
      h.transport.replies.set(name, (args) => {
        order.push(name === "set_phase" ? `set_phase ${args.phase}` : name);
        return reply(args);
      });
    }
    let modeAtPaste: string | null = "unset";
    h.transport.replies.set("paste", () => {
      order.push("paste");
      modeAtPaste = h.store.getState().activeRecordingMode;
      return new Promise((resolve) => setTimeout(() => resolve(order.push("paste answered") && null), pasteMs));
    });
    await h.runtime.controller.startRecording({ mode: "dictate" });
    order.length = 0;
    const stopping = h.runtime.controller.stopRecording();
    await vi.advanceTimersByTimeAsync(transcribeMs + pasteMs + 100);
    await stopping;
    return { h, order, modeAtPaste };
  }

  const UI = ["set_phase loading", "set_overlay_focusable", "store_transcription_audio_pcm16", "transcription_create"];
  it.each([
    ["a quick transcript and paste: the text is out before the interface and the history row hear of the stop", 0, 20, ["paste", "paste answered", ...UI], "dictate"],
    ["a slow transcript: the loading pill, the end of the mode and the history row come once the grace ran out", OUTPUT_GRACE_MS + 200, 20, [...UI, "paste", "paste answered"], null],
    ["a slow paste: they come once the paste's grace ran out", 0, OUTPUT_GRACE_MS + 200, ["paste", ...UI, "paste answered"], "dictate"],
  ])("%s", async (_, transcribeMs, pasteMs, expected, mode) => {
    const { h, order, modeAtPaste } = await afterTheStop(transcribeMs, pasteMs);
    expect(order).toEqual([...expected, "set_phase idle"]);
    expect(modeAtPaste).toBe(mode);
    // What the user sees at the end is the same either way.
    expect(h.transport.callsTo("paste")).toEqual([{ text: "hello K8s ", keybind: null }]);
    expect(h.store.getState().activeRecordingMode).toBeNull();
    const [row] = h.transport.callsTo("transcription_update");
    expect(row.transcription).toMatchObject({ transcript: "hello K8s" });
    expect(h.store.getState().transcriptions.transcriptionIds).toEqual([row.transcription.id]);
  });

  it("names the recording at the stop: no samples cross while the keys are held or at the stop, and the store names it after the paste", async () => {
    const h = harness();
    h.transport.replies.set("stop_recording", (args) => {
      expect(args).toEqual({ withSamples: false });
      return { samples: new Float32Array(0), sampleRate: 48000, recordingId: 5, offset: 0, length: 9000 };
    });
    await pushToTalk(h, 5000);
    expect(h.commands()).not.toContain("read_recording");
    const audio = h.finalize.mock.calls[0]![0] as RecordedAudio;
    expect(audio).toEqual({ samples: undefined, sampleRate: 48000, recordingId: 5, length: 9000 });
    const order = h.transport.calls.map((c) => c.command).filter((c) => c === "paste" || c === "store_transcription_audio_pcm16");
    expect(order).toEqual(["paste", "store_transcription_audio_pcm16"]);
    const [store] = h.transport.calls.filter((c) => c.command === "store_transcription_audio_pcm16");
    expect((store!.args as Uint8Array).length).toBe(0);
    expect(store!.options).toMatchObject({ headers: { "x-recording-id": "5" } });
    expect(h.transport.callsTo("paste")).toEqual([{ text: "hello K8s ", keybind: null }]);
    const [row] = h.transport.callsTo("transcription_update");
    expect(row.transcription).toMatchObject({ transcript: "hello K8s", audio: { filePath: "/audio/x.wav" } });
  });

  it("a tap keeps recording hands-free and the second tap stops it", async () => {
    const h = harness();
    hold(h, ["ControlLeft", "Space"]);
    await vi.advanceTimersByTimeAsync(150);
    hold(h, []);
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.transport.callsTo("stop_recording")).toHaveLength(0);
    hold(h, ["ControlLeft", "Space"]);
    await vi.advanceTimersByTimeAsync(100);
    hold(h, []);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste")).toHaveLength(1);
  });

  it("a second stop while one is processed does nothing", async () => {
    const h = harness();
    await h.runtime.controller.startRecording({ mode: "dictate" });
    void h.runtime.controller.stopRecording();
    void h.runtime.controller.stopRecording();
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste")).toHaveLength(1);
    expect(h.finalize).toHaveBeenCalledTimes(1);
  });

  it("with remote output on, the text goes to the paired device and the row says so", async () => {
    const h = harness({ prefs: { remoteOutputEnabled: true, remoteTargetDeviceId: "dev-1" } });
    await pushToTalk(h);
    expect(h.transport.callsTo("paste")).toEqual([]);
    expect(h.transport.callsTo("remote_sender_deliver_final_text")).toEqual([
      { args: { targetDeviceId: "dev-1", text: "hello K8s ", mode: "dictation" } },
    ]);
    const row = h.transport.callsTo("transcription_update")[0].transcription;
    expect(row).toMatchObject({ remoteStatus: "sent", remoteDeviceId: "dev-1" });
    expect(h.store.getState().snackbarMessage).toBe("Transcript sent to paired receiver.");
  });

  it("the application's paste keybind is used when it has one", async () => {
    const h = harness();
    h.store.setState((d) => void (d.appTargetById = { gedit: { id: "gedit", name: "Gedit", createdAt: "", toneId: null, iconPath: null, pasteKeybind: "ctrl+shift+v" } }));
    await pushToTalk(h);
    expect(h.transport.callsTo("paste")).toEqual([{ text: "hello K8s ", keybind: "ctrl+shift+v" }]);
  });

  // The stop's queries answer only when told to, so each step can be seen
  // with the field, the screen and the application still unread.
  function deferContextQueries(h: Harness) {
    const answers: Record<string, () => void> = {};
    const defer = (command: string, reply: unknown) =>
      h.transport.replies.set(command, () => new Promise((resolve) => (answers[command] = () => resolve(reply))));
    defer("get_text_field_info", { cursorPosition: 5, selectionLength: 0, textContent: "Dear " });
    defer("get_screen_context", { screenContext: "Inbox: reply to Ada" });
    defer("get_current_app_info", { appId: "gedit", appName: "Gedit", iconBase64: "", isSelf: false });
    return async (command: string) => {
      answers[command]!();
      await settle();
    };
  }

  it("the transcription and the audio store start while the application is read; without post-processing the paste waits for it only and the field and the screen are never asked", async () => {
    const h = harness();
    h.store.setState((d) => {
      d.local.screenContextEnabled = true;
      d.appTargetById = { gedit: { id: "gedit", name: "Gedit", createdAt: "", toneId: null, iconPath: null, pasteKeybind: "ctrl+shift+v" } };
    });
    const answer = deferContextQueries(h);
    await pushToTalk(h);
    expect(h.finalize).toHaveBeenCalledTimes(1);
    expect(h.commands()).toContain("store_transcription_audio_pcm16");
    expect(h.transport.callsTo("paste")).toEqual([]);
    await answer("get_current_app_info");
    expect(h.transport.callsTo("paste")).toEqual([{ text: "hello K8s ", keybind: "ctrl+shift+v" }]);
    expect(h.transport.callsTo("transcription_update")).toHaveLength(1);
    expect(h.commands()).not.toContain("get_text_field_info");
    expect(h.commands()).not.toContain("get_screen_context");
  });

  it("until the stop answers, only the frontmost application is asked beside it; the chime follows its answer and the transcription's start", async () => {
    const h = harness();
    let chimesWhenTranscribing = -1;
    const transcribe = h.finalize.getMockImplementation()!;
    h.finalize.mockImplementation((...args: unknown[]) => {
      chimesWhenTranscribing = h.transport.callsTo("play_audio").filter((a) => a.clip === "stop_recording_clip").length;
      return transcribe(...args);
    });
    h.store.setState((d) => void (d.local.screenContextEnabled = true));
    const stop = h.transport.replies.get("stop_recording")!;
    let answerStop = () => undefined as void;
    h.transport.replies.set("stop_recording", (args: unknown) => new Promise((resolve) => (answerStop = () => resolve(stop(args)))));
    const stopClips = () => h.transport.callsTo("play_audio").filter((a) => a.clip === "stop_recording_clip");
    await pushToTalk(h);
    expect(h.commands()).toEqual(expect.arrayContaining(["stop_recording", "get_current_app_info"]));
    expect(h.commands()).not.toContain("get_text_field_info");
    expect(h.commands()).not.toContain("get_screen_context");
    expect(stopClips()).toEqual([]);
    answerStop();
    await settle();
    expect(stopClips()).toHaveLength(1);
    expect(chimesWhenTranscribing).toBe(0);
    expect(h.transport.callsTo("paste")).toEqual([{ text: "hello K8s ", keybind: null }]);
  });

  it("post-processing waits for the field and the screen and receives what they read", async () => {
    const h = harness();
    const seen: unknown[] = [];
    setLanguageModelSteps({
      ...NO_LANGUAGE_MODEL,
      postProcess: async (input) => {
        const [field, screen] = await Promise.all([input.textFieldInfo, input.screenContext]);
        seen.push({ field, screen });
        return { transcript: "Hello, K8s.", metadata: { postProcessMode: "api" }, warnings: [], appliedTranslation: false, fallback: null };
      },
    });
    const answer = deferContextQueries(h);
    await pushToTalk(h);
    await answer("get_current_app_info");
    await answer("get_text_field_info");
    expect(h.transport.callsTo("paste")).toEqual([]);
    await answer("get_screen_context");
    expect(seen).toEqual([{ field: { cursorPosition: 5, selectionLength: 0, textContent: "Dear " }, screen: { screenContext: "Inbox: reply to Ada" } }]);
    expect(h.transport.callsTo("paste")).toEqual([{ text: "Hello, K8s. ", keybind: null }]);
    expect(h.transport.callsTo("transcription_update")[0].transcription).toMatchObject({ transcript: "Hello, K8s." });
  });

  it("incognito inserts the text but stores neither audio nor history", async () => {
    const h = harness({ prefs: { incognitoModeEnabled: true } });
    await pushToTalk(h);
    expect(h.transport.callsTo("paste")).toHaveLength(1);
    expect(h.commands()).not.toContain("store_transcription_audio_pcm16");
    expect(h.commands()).not.toContain("transcription_create");
    expect(h.commands()).not.toContain("transcription_update");
    expect(h.store.getState().userById[LOCAL_USER_ID]!.wordsTotal).toBe(0);
  });

  it("a post-processing failure pastes the sanitized text and says so", async () => {
    const h = harness();
    setLanguageModelSteps({ ...NO_LANGUAGE_MODEL, postProcess: async () => Promise.reject(new Error("model down")) });
    await pushToTalk(h);
    expect(h.transport.callsTo("paste")).toEqual([{ text: "hello K8s ", keybind: null }]);
    expect(h.toasts().map((t) => t.title)).toContain("Post-processing failed — pasted raw transcript");
    expect(h.transport.callsTo("transcription_update")[0].transcription.warnings).toEqual(["model down"]);
  });

  it("raw text the model step fell back to is pasted with a notice naming why", async () => {
    const h = harness();
    const why = "Post-processing took too long; using the raw transcript.";
    setLanguageModelSteps({
      ...NO_LANGUAGE_MODEL,
      postProcess: async (input) => ({ transcript: input.rawTranscript, metadata: { postProcessMode: null }, warnings: [why], appliedTranslation: false, fallback: why }),
    });
    await pushToTalk(h);
    expect(h.transport.callsTo("paste")).toEqual([{ text: "hello K8s ", keybind: null }]);
    expect(h.toasts()).toContainEqual(expect.objectContaining({ title: "Post-processing failed — pasted raw transcript", message: why, toastType: "info" }));
    expect(h.transport.callsTo("transcription_update")[0].transcription.warnings).toEqual([why]);
  });

  it("a model text that was used shows no notice", async () => {
    const h = harness();
    setLanguageModelSteps({
      ...NO_LANGUAGE_MODEL,
      postProcess: async () => ({ transcript: "Hello, K8s.", metadata: { postProcessMode: "api" }, warnings: [], appliedTranslation: false, fallback: null }),
    });
    await pushToTalk(h);
    expect(h.transport.callsTo("paste")).toEqual([{ text: "Hello, K8s. ", keybind: null }]);
    expect(h.toasts()).toEqual([]);
  });
});

describe("history rows on failure paths", () => {
  it("a failed transcription leaves a failed row with the error among the warnings", async () => {
    const h = harness({ outcome: () => Promise.reject(new Error("[STT-03] upstream down")) });
    await pushToTalk(h);
    expect(h.transport.callsTo("paste")).toEqual([]);
    const row = h.transport.callsTo("transcription_update")[0].transcription;
    expect(row).toMatchObject({ transcript: FAILED_TRANSCRIPT, warnings: ["[STT-03] upstream down"], audio: { filePath: "/audio/x.wav" } });
    expect(h.toasts().map((t) => t.title)).toContain("Transcription failed");
  });

  // The failure leaves no session metadata: the row names the route it took.
  it.each([
    ["local", { kind: "local", transcriptionDevice: "cpu", transcriptionModelSize: "base", gpuEnumerationEnabled: false, warnings: [] }, { transcriptionMode: "local", modelSize: "base" }],
    ["api", { kind: "api", provider: "groq", apiKeyId: "k1", apiKeyValue: "gsk", transcriptionModel: null, warnings: [] }, { transcriptionMode: "api", transcriptionApiKeyId: "k1" }],
  ])("a failed %s dictation's row keeps its mode", async (_kind, route, expected) => {
    const h = harness({ route, outcome: () => Promise.reject(new Error("helper went away")) });
    await pushToTalk(h);
    expect(h.transport.callsTo("transcription_update")[0].transcription).toMatchObject({ transcript: FAILED_TRANSCRIPT, ...expected });
  });

  const missingHelper = Object.assign(new Error("no cpu transcription helper at /opt/lorvo/helper"), { name: "HelperMissingError" });
  it.each([
    ["a missing helper", missingHelper, "The transcription helper for local transcription is not installed. Choose an API key under Transcription › Speech to text."],
    ["a refused key", new Error("[STT-20] 401 invalid api key"), "The service did not accept this API key. Check that it was copied in full and is still active."],
    ["a failure of no known kind", new Error("model file is truncated"), "model file is truncated"],
  ])("the failure notice for %s says what to do, the row keeps the error itself", async (_, error, shown) => {
    const h = harness({ outcome: () => Promise.reject(error) });
    await pushToTalk(h);
    expect(h.toasts()).toContainEqual(expect.objectContaining({ title: "Transcription failed", message: shown, toastType: "error" }));
    expect(h.transport.callsTo("transcription_update")[0].transcription.warnings).toEqual([error.message]);
  });

  it("when the pending row could not be created the final write creates it with the stored audio", async () => {
    const h = harness();
    let first = true;
    h.transport.replies.set("transcription_create", (args: { transcription: Record<string, unknown> }) => {
      if (first) {
        first = false;
        throw "database is locked";
      }
      h.rows.set(String(args.transcription.id), args.transcription);
      return args.transcription;
    });
    await pushToTalk(h);
    const creates = h.transport.callsTo("transcription_create");
    expect(creates).toHaveLength(2);
    expect(creates[1].transcription.id).toBe(creates[0].transcription.id);
    expect(creates[1].transcription).toMatchObject({ transcript: "hello K8s", audio: { filePath: "/audio/x.wav" } });
    expect(h.transport.callsTo("transcription_update")).toEqual([]);
    expect(h.transport.callsTo("store_transcription_audio_pcm16")).toHaveLength(1);
  });

  it("a slow transcript's pending row is written once the grace ran out and listed only once the text is out", async () => {
    let release: (o: TranscriptionOutcome) => void = () => undefined;
    const h = harness({ outcome: () => new Promise<TranscriptionOutcome>((resolve) => (release = resolve)) });
    let listedAtPaste: string[] | null = null;
    h.transport.replies.set("paste", () => {
      listedAtPaste = [...h.store.getState().transcriptions.transcriptionIds];
      return null;
    });
    await h.runtime.controller.startRecording({ mode: "dictate" });
    const stopping = h.runtime.controller.stopRecording();
    await settle();
    expect(h.transport.callsTo("transcription_create")).toEqual([]);
    await vi.advanceTimersByTimeAsync(OUTPUT_GRACE_MS);
    const creates = h.transport.callsTo("transcription_create");
    expect(creates).toHaveLength(1);
    const id = creates[0].transcription.id;
    expect(h.store.getState().transcriptions.transcriptionIds).not.toContain(id);
    release({ rawTranscript: "hello kubernetes", metadata: {}, warnings: [] });
    await stopping;
    await settle();
    expect(listedAtPaste).toEqual([]);
    expect(h.store.getState().transcriptions.transcriptionIds).toEqual([id]);
    expect(h.store.getState().transcriptionById[id]).toMatchObject({ transcript: "hello K8s" });
  });

  it("a cancel while transcribing marks the pending row cancelled and inserts nothing", async () => {
    let release: (o: TranscriptionOutcome) => void = () => undefined;
    const h = harness({ outcome: () => new Promise<TranscriptionOutcome>((resolve) => (release = resolve)) });
    await h.runtime.controller.startRecording({ mode: "dictate" });
    const stopping = h.runtime.controller.stopRecording();
    await settle();
    expect(h.finalize).toHaveBeenCalledTimes(1);
    h.runtime.controller.cancelAll();
    release({ rawTranscript: "too late", metadata: {}, warnings: [] });
    await stopping;
    await settle();
    expect(h.transport.callsTo("paste")).toEqual([]);
    const row = h.transport.callsTo("transcription_update").at(-1).transcription;
    expect(row).toMatchObject({ transcript: CANCELLED_TRANSCRIPT, rawTranscript: "", audio: { filePath: "/audio/x.wav" } });
  });

  it("the transcription starts while the audio is still being stored, and the row waits for the audio", async () => {
    const cases = [
      { name: "success", outcome: undefined, transcript: "hello K8s" },
      { name: "failure", outcome: () => Promise.reject(new Error("[STT-03] upstream down")), transcript: FAILED_TRANSCRIPT },
    ];
    for (const c of cases) {
      const h = harness(c.outcome ? { outcome: c.outcome } : {});
      let stored: (snapshot: { filePath: string; durationMs: number }) => void = () => undefined;
      h.transport.replies.set("store_transcription_audio_pcm16", () => new Promise((resolve) => (stored = resolve)));
      await pushToTalk(h);
      expect(h.finalize, c.name).toHaveBeenCalledTimes(1);
      expect(h.transport.callsTo("paste"), c.name).toHaveLength(c.outcome ? 0 : 1);
      expect(h.transport.callsTo("transcription_update"), c.name).toEqual([]);
      stored({ filePath: "/audio/late.wav", durationMs: 100 });
      await settle();
      const row = h.transport.callsTo("transcription_update").at(-1)?.transcription;
      expect(row, c.name).toMatchObject({ transcript: c.transcript, audio: { filePath: "/audio/late.wav" } });
      h.runtime.stop();
      await vi.advanceTimersByTimeAsync(1000);
    }
  });

  it("rows an earlier run left pending are closed as failed at start, others untouched", async () => {
    const h = harness();
    h.rows.set("p", { id: "p", transcript: "", timestamp: 1, audio: { filePath: "/a/p.wav", durationMs: 5 } });
    h.rows.set("done", { id: "done", transcript: "hi", rawTranscript: "hi", timestamp: 2 });
    expect(await completeStalePendingRows()).toBe(1);
    const updates = h.transport.callsTo("transcription_update");
    expect(updates).toHaveLength(1);
    expect(updates[0].transcription).toMatchObject({ id: "p", transcript: FAILED_TRANSCRIPT, audio: { filePath: "/a/p.wav" } });
  });
});

describe("controller timers", () => {
  it("warns at 4 minutes and stops by itself at 5", async () => {
    const h = harness();
    await h.runtime.controller.startRecording({ mode: "dictate" });
    await vi.advanceTimersByTimeAsync(RECORDING_WARNING_MS - 1);
    expect(h.toasts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.toasts()).toEqual([expect.objectContaining({ title: "Recording ending soon", message: "Audio recording will automatically stop in 60 seconds.", toastType: "info", duration: 5000 })]);
    await vi.advanceTimersByTimeAsync(RECORDING_LIMIT_MS - RECORDING_WARNING_MS - 1);
    expect(h.transport.callsTo("stop_recording")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.toasts()[1]).toMatchObject({ title: "Recording stopped", message: "Audio recording was automatically stopped due to duration limit." });
    expect(h.transport.callsTo("paste")).toHaveLength(1);
  });

  it("a stopped recording leaves no timer behind", async () => {
    const h = harness();
    await pushToTalk(h);
    await vi.advanceTimersByTimeAsync(RECORDING_LIMIT_MS);
    expect(h.toasts()).toEqual([]);
    expect(h.transport.callsTo("start_recording")).toHaveLength(1);
  });

  it.each([
    [4900, "discards"],
    [5100, "asks again"],
  ])("a second cancel press %i ms after the first %s", async (gap, outcome) => {
    const h = harness();
    await h.runtime.controller.startRecording({ mode: "dictate" });
    h.runtime.controller.cancelTranscription();
    await vi.advanceTimersByTimeAsync(gap);
    h.runtime.controller.cancelTranscription();
    await settle();
    const asks = h.toasts().filter((t) => t.title === "Cancel transcription?");
    if (outcome === "discards") {
      expect(asks).toHaveLength(1);
      expect(h.store.getState().activeRecordingMode).toBeNull();
      expect(h.transport.callsTo("plugin:event|emit_to").some((a) => a.event === "dismiss-toast")).toBe(true);
    } else {
      expect(asks).toHaveLength(2);
      expect(h.store.getState().activeRecordingMode).toBe("dictate");
    }
    expect(h.commands()).not.toContain("transcription_create");
  });
});

describe("teardown and the dimmed volume", () => {
  const dimmed = { prefs: { dictationAudioDim: 0.3 } };
  const volumes = (h: Harness) => h.transport.callsTo("set_system_volume").map((a) => Math.round(a.volume * 100) / 100);

  it("dims to the factor while recording and restores as the stop begins", async () => {
    const h = harness(dimmed);
    await h.runtime.controller.startRecording({ mode: "dictate" });
    expect(volumes(h)).toEqual([0.24]);
    expect(localStorage.getItem(DIMMED_VOLUME_KEY)).toBe("0.8");
    const stop = h.runtime.controller.stopRecording();
    expect(volumes(h)).toEqual([0.24, 0.8]);
    await vi.advanceTimersByTimeAsync(100);
    await stop;
    expect(volumes(h)).toEqual([0.24, 0.8]);
    expect(localStorage.getItem(DIMMED_VOLUME_KEY)).toBeNull();
  });

  const exits: [string, (h: Harness) => Promise<void> | void][] = [
    ["the pill's cancel", (h) => h.runtime.controller.abortRecording()],
    ["a confirmed cancel", (h) => (h.runtime.controller.cancelTranscription(), h.runtime.controller.cancelTranscription())],
    ["the time limit", async () => void (await vi.advanceTimersByTimeAsync(RECORDING_LIMIT_MS + 100))],
    ["the page going away", (h) => h.runtime.controller.teardownForUnload()],
    ["open-chat", (h) => h.runtime.controller.openPillConversation()],
    ["the stop failing", async (h) => {
      h.transport.replies.set("stop_recording", () => {
        throw "device gone";
      });
      await h.runtime.controller.stopRecording();
    }],
  ];
  it.each(exits)("%s restores the volume and returns to idle", async (_name, exit) => {
    const h = harness(dimmed);
    await h.runtime.controller.startRecording({ mode: "dictate" });
    await exit(h);
    await settle();
    expect(volumes(h)).toEqual([0.24, 0.8]);
    expect(h.transport.callsTo("set_phase").at(-1)).toEqual({ phase: "idle" });
    expect(h.store.getState().activeRecordingMode).toBeNull();
    // A stop leaves the listener's held keys alone: a next press may already
    // be among them. Every other exit forgets them.
    const stops = ["the time limit", "the stop failing"];
    if (!stops.includes(_name)) expect(h.transport.callsTo("reset_key_listener_state").length).toBeGreaterThan(0);
  });

  it("a reload with a dimmed volume restores it at the next start, stops the recorder and resets the phase", async () => {
    const h = harness(dimmed);
    localStorage.setItem(DIMMED_VOLUME_KEY, "0.8");
    await cleanUpAfterEarlierPage();
    expect(volumes(h)).toEqual([0.8]);
    expect(localStorage.getItem(DIMMED_VOLUME_KEY)).toBeNull();
    expect(h.commands()).toEqual(expect.arrayContaining(["set_phase", "stop_recording"]));
  });

  it("with a factor of 1 the volume commands are never called", async () => {
    const h = harness();
    await pushToTalk(h);
    expect(h.commands()).not.toContain("get_system_volume");
    expect(h.commands()).not.toContain("set_system_volume");
  });

  it("a failed stop shows both toasts with the alert chime", async () => {
    const h = harness();
    await h.runtime.controller.startRecording({ mode: "dictate" });
    h.transport.replies.set("stop_recording", () => {
      throw "stream lost";
    });
    await h.runtime.controller.stopRecording();
    expect(h.toasts().map((t) => [t.title, t.message])).toEqual([
      ["Failed to stop recording", "stream lost"],
      ["Recording stopped", "No audio data received"],
    ]);
    expect(h.transport.callsTo("play_audio").map((a) => a.clip)).toEqual(["start_recording_clip", "stop_recording_clip", "alert_linux_clip"]);
    expect(h.commands()).not.toContain("transcription_create");
  });

  it("a failed start shows the error, stops the recorder and leaves the volume alone", async () => {
    const h = harness(dimmed);
    h.transport.replies.set("start_recording", () => {
      throw "no input device";
    });
    await h.runtime.controller.startRecording({ mode: "dictate" });
    expect(h.toasts()).toEqual([expect.objectContaining({ title: "Recording failed", message: "no input device", toastType: "error", duration: 8000 })]);
    expect(h.commands()).not.toContain("get_system_volume");
    expect(h.commands()).toContain("stop_recording");
    expect(h.transport.callsTo("set_phase").at(-1)).toEqual({ phase: "idle" });
    expect(h.store.getState().activeRecordingMode).toBeNull();
  });

  it("chimes are silent when the user turned them off, the alert included", async () => {
    const h = harness({ user: { playInteractionChime: false } });
    await h.runtime.controller.startRecording({ mode: "dictate" });
    h.transport.replies.set("stop_recording", () => {
      throw "stream lost";
    });
    await h.runtime.controller.stopRecording();
    expect(h.commands()).not.toContain("play_audio");
  });

  it("an agent start with agent mode off is refused with its settings action and the alert", async () => {
    const h = harness();
    await h.runtime.controller.startRecording({ mode: "agent" });
    expect(h.toasts()).toEqual([
      expect.objectContaining({ title: "Agent mode disabled", message: "Turn on Settings › Assistant mode to use this feature.", action: "open_agent_settings" }),
    ]);
    expect(h.commands()).not.toContain("start_recording");
    expect(h.transport.callsTo("play_audio").map((a) => a.clip)).toEqual(["alert_linux_clip"]);
  });

  it("two pill clicks 50 ms apart start once", async () => {
    const h = harness();
    h.runtime.hotkeys.pillClick("dictate");
    await vi.advanceTimersByTimeAsync(50);
    h.runtime.hotkeys.pillClick("dictate");
    await settle();
    expect(h.transport.callsTo("start_recording")).toHaveLength(1);
    expect(h.store.getState().activeRecordingMode).toBe("dictate");
  });
});

describe("word statistics and streak", () => {
  it.each([
    ["hello world", 2],
    ["  spaced   out\nwords ", 3],
    ["", 0],
    ["x".repeat(101), 2],
    ["x".repeat(100), 1],
  ])("countWords(%j) = %i", (input, count) => {
    expect(countWords(input)).toBe(count);
  });

  function userStore(user: Partial<User>) {
    const store = createAppStore({ persists: false });
    store.setState((d) => void (d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), ...user }));
    const users = { updateUser: async (change: (u: User) => void) => store.setState((d) => change(d.userById[LOCAL_USER_ID]!)) };
    return { store, users, user: () => store.getState().userById[LOCAL_USER_ID]! };
  }

  it("a month change resets the month's words before adding; the total keeps growing", async () => {
    const s = userStore({ wordsThisMonth: 40, wordsThisMonthMonth: "2026-11", wordsTotal: 100 });
    await addWordUsage(s.users, 5, new Date(2026, 11, 3));
    expect(s.user()).toMatchObject({ wordsThisMonth: 5, wordsThisMonthMonth: "2026-12", wordsTotal: 105 });
    await addWordUsage(s.users, 2, new Date(2026, 11, 4));
    expect(s.user()).toMatchObject({ wordsThisMonth: 7, wordsTotal: 107 });
  });

  it("consecutive days grow the streak, a gap resets it, the same day changes nothing", async () => {
    const s = userStore({});
    await updateStreak(s.store, s.users, new Date(2026, 11, 1, 9));
    await updateStreak(s.store, s.users, new Date(2026, 11, 1, 18));
    await updateStreak(s.store, s.users, new Date(2026, 11, 2, 9));
    expect(s.user()).toMatchObject({ streak: 2, streakRecordedAt: "2026-12-02" });
    await updateStreak(s.store, s.users, new Date(2026, 11, 4, 9));
    expect(s.user()).toMatchObject({ streak: 1, streakRecordedAt: "2026-12-04" });
  });
});

describe("a text delivered by a paired device", () => {
  const payload = (text: string) => ({ senderDeviceId: "dev-9", eventId: "e1", text, mode: "dictation", createdAt: "2026-12-15T00:00:00Z" });

  it("is pasted with one space, stored as received and followed by a status refresh", async () => {
    const h = harness({ prefs: { remoteOutputEnabled: true, remoteTargetDeviceId: "dev-1" } });
    h.transport.replies.set("remote_receiver_status", () => ({ deviceId: "me", enabled: true }));
    const done = handleRemoteFinalText(h.store, payload("  from afar "));
    await vi.advanceTimersByTimeAsync(50);
    await done;
    expect(h.transport.callsTo("paste")).toEqual([{ text: "from afar ", keybind: null }]);
    expect(h.transport.callsTo("remote_sender_deliver_final_text")).toEqual([]);
    const row = h.transport.callsTo("transcription_create")[0].transcription;
    expect(row).toMatchObject({ transcript: "from afar", rawTranscript: "from afar", sanitizedTranscript: "from afar", remoteStatus: "received", remoteDeviceId: "dev-9" });
    expect(h.store.getState().snackbarMessage).toBe("Remote transcript inserted.");
    expect(h.store.getState().remoteReceiverStatus?.deviceId).toBe("me");
  });

  it("an empty text pastes nothing but still refreshes the status", async () => {
    const h = harness();
    h.transport.replies.set("remote_receiver_status", () => ({ deviceId: "me" }));
    await handleRemoteFinalText(h.store, payload("   "));
    expect(h.commands()).toEqual(["remote_receiver_status"]);
  });

  // The sender already heard "delivered": the text must not live only on a
  // clipboard the next copy overwrites.
  it.each([
    ["no focused field", "no focused field"],
    ["the focused application did not take the pasted text; the text is on the clipboard", "the text is on the clipboard"],
  ])("a failed paste (%s) is shown and the text is still stored with why it was not inserted", async (error, said) => {
    const h = harness();
    h.transport.replies.set("paste", () => {
      throw error;
    });
    h.transport.replies.set("remote_receiver_status", () => ({ deviceId: "me" }));
    const done = handleRemoteFinalText(h.store, payload("words"));
    await vi.advanceTimersByTimeAsync(50);
    await done;
    expect(h.store.getState().snackbarMessage).toContain(said);
    const creates = h.transport.callsTo("transcription_create");
    expect(creates).toHaveLength(1);
    expect(creates[0].transcription).toMatchObject({
      transcript: "words",
      remoteStatus: "received",
      remoteDeviceId: "dev-9",
      warnings: [`Not inserted: ${error}`],
    });
    expect(h.store.getState().transcriptions.transcriptionIds[0]).toBe(creates[0].transcription.id);
    expect(h.store.getState().remoteReceiverStatus?.deviceId).toBe("me");
  });

  it("a failed paste in incognito mode is shown and stores nothing", async () => {
    const h = harness({ prefs: { incognitoModeEnabled: true } });
    h.transport.replies.set("paste", () => {
      throw "no focused field";
    });
    h.transport.replies.set("remote_receiver_status", () => ({ deviceId: "me" }));
    const done = handleRemoteFinalText(h.store, payload("words"));
    await vi.advanceTimersByTimeAsync(50);
    await done;
    expect(h.store.getState().snackbarMessage).toBe("no focused field");
    expect(h.commands()).not.toContain("transcription_create");
  });
});

describe("dictations that overlap", () => {
  it("a press while the previous dictation transcribes records at once, and the texts go out in the order spoken", async () => {
    const releases: ((o: TranscriptionOutcome) => void)[] = [];
    const h = harness({ outcome: () => new Promise<TranscriptionOutcome>((resolve) => releases.push(resolve)) });
    await pushToTalk(h);
    expect(h.finalize).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(300);
    await pushToTalk(h);
    expect(h.transport.callsTo("start_recording")).toHaveLength(2);
    expect(h.transport.callsTo("play_audio").map((a) => a.clip)).toEqual([
      "start_recording_clip",
      "stop_recording_clip",
      "start_recording_clip",
      "stop_recording_clip",
    ]);
    expect(h.finalize).toHaveBeenCalledTimes(2);
    // The second transcript comes back first; it waits for the first.
    releases[1]({ rawTranscript: "second", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste")).toEqual([]);
    expect(h.transport.callsTo("set_phase").at(-1)).toEqual({ phase: "loading" });
    releases[0]({ rawTranscript: "first", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste").map((a) => a.text)).toEqual(["first ", "second "]);
    expect(h.transport.callsTo("set_phase").at(-1)).toEqual({ phase: "idle" });
    expect([...h.rows.values()].map((r) => r.transcript).sort()).toEqual(["first", "second"]);
  });

  it("a press during the stop itself waits for the recorder and then records", async () => {
    let answer: () => void = () => undefined;
    const h = harness();
    await h.runtime.controller.startRecording({ mode: "dictate" });
    const samples = { samples: [0.1, 0.2, 0.3], sampleRate: 48000 };
    h.transport.replies.set("stop_recording", () => new Promise((resolve) => (answer = () => resolve(samples))));
    const stopping = h.runtime.controller.stopRecording();
    await settle();
    const starting = h.runtime.controller.startRecording({ mode: "dictate" });
    await settle();
    expect(h.transport.callsTo("start_recording")).toHaveLength(1);
    answer();
    await vi.advanceTimersByTimeAsync(100);
    await starting;
    expect(h.transport.callsTo("start_recording")).toHaveLength(2);
    await stopping;
    // The stop's end leaves the recording that started meanwhile alone.
    expect(h.store.getState().activeRecordingMode).toBe("dictate");
    expect(h.transport.callsTo("set_phase").at(-1)).toEqual({ phase: "recording" });
  });

  it("a cancel discards the dictations still finishing, and the next one still goes out", async () => {
    const releases: ((o: TranscriptionOutcome) => void)[] = [];
    const h = harness({ outcome: () => new Promise<TranscriptionOutcome>((resolve) => releases.push(resolve)) });
    await pushToTalk(h);
    h.runtime.controller.cancelAll();
    releases[0]({ rawTranscript: "dropped", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    await pushToTalk(h);
    releases[1]({ rawTranscript: "kept", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste").map((a) => a.text)).toEqual(["kept "]);
  });

  // The cancel hotkey, pressed and let go through the held keys as the
  // listener reports them.
  async function pressCancel(h: Harness) {
    hold(h, ["Escape"]);
    await settle();
    hold(h, []);
    await settle();
  }
  const slowOutcomes = () => {
    const releases: ((o: TranscriptionOutcome) => void)[] = [];
    return { releases, outcome: () => new Promise<TranscriptionOutcome>((resolve) => releases.push(resolve)) };
  };

  it("the cancel hotkey stays enabled while a slow transcription finishes, and a confirmed cancel discards it", async () => {
    const slow = slowOutcomes();
    const h = harness({ outcome: slow.outcome });
    await pushToTalk(h);
    // Long past the grace: the pill shows loading, the recording mode is gone.
    await vi.advanceTimersByTimeAsync(6000);
    expect(h.store.getState().activeRecordingMode).toBeNull();
    expect(h.transport.callsTo("set_phase").at(-1)).toEqual({ phase: "loading" });
    expect(h.store.getState().dictationsAwaitingOutput).toBe(1);
    await pressCancel(h);
    expect(h.toasts().map((t) => t.title)).toEqual(["Cancel transcription?"]);
    await pressCancel(h);
    expect(h.store.getState().dictationsAwaitingOutput).toBe(0);
    expect(h.transport.callsTo("set_phase").at(-1)).toEqual({ phase: "idle" });
    slow.releases[0]({ rawTranscript: "too late", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste")).toEqual([]);
    expect([...h.rows.values()].some((r) => r.transcript === "too late")).toBe(false);
  });

  it("the listener keeps the cancel combo while a stopped dictation awaits its text, and lets it go once the text is out", async () => {
    const slow = slowOutcomes();
    const h = harness({ outcome: slow.outcome });
    await pushToTalk(h);
    await vi.advanceTimersByTimeAsync(6000);
    expect(combosToSync(h.store.getState(), "linux")).toContainEqual(["Escape"]);
    slow.releases[0]({ rawTranscript: "out", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste").map((a) => a.text)).toEqual(["out "]);
    expect(h.store.getState().dictationsAwaitingOutput).toBe(0);
    expect(combosToSync(h.store.getState(), "linux")).not.toContainEqual(["Escape"]);
  });

  it("a dictation whose text goes out in time never changes the count of dictations awaiting text; its recording mode keeps the cancel combo until then", async () => {
    const h = harness();
    let answerApp = () => undefined as void;
    h.transport.replies.set(
      "get_current_app_info",
      () => new Promise((resolve) => (answerApp = () => resolve({ appId: "gedit", appName: "Gedit", iconBase64: "", isSelf: false }))),
    );
    const counts: number[] = [];
    const unsubscribe = h.store.subscribe((state, previous) => {
      if (state.dictationsAwaitingOutput !== previous.dictationsAwaitingOutput) counts.push(state.dictationsAwaitingOutput);
    });
    hold(h, ["ControlLeft", "Space"]);
    await settle();
    await vi.advanceTimersByTimeAsync(2000);
    hold(h, []);
    await settle();
    // Stopped and transcribed; the paste waits for the application in front.
    expect(h.transport.callsTo("paste")).toEqual([]);
    expect(combosToSync(h.store.getState(), "linux")).toContainEqual(["Escape"]);
    answerApp();
    await vi.advanceTimersByTimeAsync(100);
    unsubscribe();
    expect(h.transport.callsTo("paste")).toHaveLength(1);
    expect(h.store.getState().activeRecordingMode).toBeNull();
    expect(counts).toEqual([]);
  });

  it("with several dictations finishing, a confirmed cancel discards only the newest that has not output yet", async () => {
    const slow = slowOutcomes();
    const h = harness({ outcome: slow.outcome });
    await pushToTalk(h);
    await pushToTalk(h);
    await pushToTalk(h);
    await vi.advanceTimersByTimeAsync(300);
    // The first is out already; the second and third still transcribe.
    slow.releases[0]({ rawTranscript: "first", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste").map((a) => a.text)).toEqual(["first "]);
    expect(h.store.getState().dictationsAwaitingOutput).toBe(2);
    h.runtime.controller.cancelTranscription();
    h.runtime.controller.cancelTranscription();
    expect(h.store.getState().dictationsAwaitingOutput).toBe(1);
    slow.releases[2]({ rawTranscript: "third", metadata: {}, warnings: [] });
    slow.releases[1]({ rawTranscript: "second", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste").map((a) => a.text)).toEqual(["first ", "second "]);
    // A second confirmed cancel finds nothing left to discard.
    h.runtime.controller.cancelTranscription();
    h.runtime.controller.cancelTranscription();
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste").map((a) => a.text)).toEqual(["first ", "second "]);
    expect(h.transport.callsTo("set_phase").at(-1)).toEqual({ phase: "idle" });
  });

  it("a cancel while a new recording runs discards that recording and leaves the stopped one to finish", async () => {
    const slow = slowOutcomes();
    const h = harness({ outcome: slow.outcome });
    await pushToTalk(h);
    await h.runtime.controller.startRecording({ mode: "dictate" });
    h.runtime.controller.cancelTranscription();
    h.runtime.controller.cancelTranscription();
    expect(h.store.getState().activeRecordingMode).toBeNull();
    expect(h.store.getState().dictationsAwaitingOutput).toBe(1);
    slow.releases[0]({ rawTranscript: "kept", metadata: {}, warnings: [] });
    await vi.advanceTimersByTimeAsync(100);
    expect(h.transport.callsTo("paste").map((a) => a.text)).toEqual(["kept "]);
  });

  it("a recorder busy with a microphone test refuses with the alert chime and says why", async () => {
    const h = harness();
    h.transport.replies.set("start_recording", () => {
      throw "already recording";
    });
    await h.runtime.controller.startRecording({ mode: "dictate" });
    expect(h.toasts()).toEqual([
      expect.objectContaining({
        title: "Recording failed",
        message: "The microphone is busy, perhaps with a microphone test. Try again once it is free.",
        toastType: "error",
      }),
    ]);
    expect(h.transport.callsTo("play_audio").map((a) => a.clip)).toEqual(["start_recording_clip", "alert_linux_clip"]);
  });
});

describe("a text that does not land", () => {
  it.each([
    [
      "the focused application did not take the pasted text; the text is on the clipboard; paste it with Shift+Insert",
      "Text not typed",
      "The text could not be typed here and is on the clipboard: paste it with Shift+Insert.",
    ],
    [
      "the focused application did not take the pasted text; the text is on the clipboard; paste it with Ctrl+Shift+V",
      "Text not typed",
      "The text could not be typed here and is on the clipboard: paste it with Ctrl+Shift+V.",
    ],
    [
      "the focused application did not take the pasted text; the text is on the clipboard",
      "Text not typed",
      "The text could not be typed here and is on the clipboard: paste it with Ctrl+V.",
    ],
    ["clipboard unavailable: the main thread did not answer", "Unable to insert transcription.", "clipboard unavailable: the main thread did not answer"],
  ])("%s: the toast says so", async (error, title, message) => {
    const h = harness();
    h.transport.replies.set("paste", () => {
      throw error;
    });
    await pushToTalk(h);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.toasts()).toEqual([expect.objectContaining({ title, message, toastType: "error" })]);
    expect([...h.rows.values()].at(-1)).toMatchObject({ transcript: "hello K8s" });
  });
});
