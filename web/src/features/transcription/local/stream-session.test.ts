import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../bridge";
import { defaultLocalUser, LOCAL_USER_ID } from "../../../data/user";
import { createAppStore, type AppStore } from "../../../state/store";
import { FakeTransport } from "../../../test/fake-transport";
import { setProviderFetch } from "../providers/http";
import { resolveTranscriptionPrefs } from "../routes";
import type { LocalRoute } from "../session";
import { forgetDownloads } from "./downloads";
import { LocalTranscriptionManager, localTranscriptionManager, setLocalTranscriptionManager } from "./manager";
import { ScriptedHelper } from "../../../test/scripted-helper";
import { LocalStreamSession } from "./stream-session";

let transport: FakeTransport;
let helper: ScriptedHelper;

beforeEach(() => {
  transport = new FakeTransport();
  transport.replies.set("plugin:event|emit_to", () => null);
  setTransport(transport);
  helper = new ScriptedHelper(transport);
  setLocalTranscriptionManager(new LocalTranscriptionManager({ pollMs: 5, backoffMs: 1 }));
});
afterEach(() => {
  setLocalTranscriptionManager(null);
  setProviderFetch(null);
  setTransport(null);
  forgetDownloads();
});

function localStore(): AppStore {
  const store = createAppStore({ persists: false });
  store.setState((d) => void (d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), preferredLanguage: "en" }));
  return store;
}

const toasts = () => transport.callsTo("plugin:event|emit_to").filter((c) => c.event === "toast").map((c) => c.payload.toast);
const route = (store: AppStore) => resolveTranscriptionPrefs(store.getState()) as LocalRoute;
const chunk = (count: number) => transport.deliver("audio_chunk", { samples: Array.from({ length: count }, () => 0.1) });

describe("a dictation before its model is downloaded", () => {
  it("records at once, waits at the stop for the prewarm's download, says so once and transcribes what was spoken", async () => {
    const warming = localTranscriptionManager().prewarm({ preferGpu: false, model: "tiny" });
    await vi.waitFor(() => expect(helper.sent("GET", "/download/tiny").length).toBeGreaterThan(1));
    const store = localStore();
    const session = new LocalStreamSession(store, route(store));
    await session.onRecordingStart(16000);
    chunk(1600);
    chunk(1600);
    const outcome = session.finalize({ samples: new Float32Array(3200), sampleRate: 16000 });
    await vi.waitFor(() => expect(toasts()).toHaveLength(1));
    expect(toasts()[0]).toMatchObject({ title: "Waiting for the speech model", toastType: "info" });
    expect(toasts()[0].message).toContain("Whisper Tiny (77 MB) is still downloading");
    expect(helper.sent("POST", "/sessions")).toEqual([]);

    helper.finishDownloads();
    await expect(outcome).resolves.toMatchObject({
      rawTranscript: "heard 3200 samples",
      metadata: { transcriptionMode: "local", modelSize: "tiny", inferenceDevice: "cpu:0" },
      warnings: [],
    });
    await warming;
    expect(helper.sent("POST", "/download")).toEqual(["POST /v1/models/tiny/download"]);
    expect(toasts()).toHaveLength(1);
  });

  it("ends in words that say the model could not be downloaded, without fetching it again", async () => {
    helper.downloadError = "network unreachable";
    const store = localStore();
    const session = new LocalStreamSession(store, route(store));
    await session.onRecordingStart(16000);
    chunk(800);
    await expect(session.finalize({ samples: new Float32Array(800), sampleRate: 16000 })).rejects.toThrow(
      "The speech model Whisper Tiny (77 MB) could not be downloaded (network unreachable). Check the internet connection and dictate again, or use an API key instead.",
    );
    expect(helper.sent("POST", "/download")).toHaveLength(1);
  });

  it("a model removed behind a ready check is downloaded again and the recording transcribed once more", async () => {
    helper.downloaded.add("tiny");
    await localTranscriptionManager().prewarm({ preferGpu: false, model: "tiny" });
    helper.downloaded.delete("tiny");
    helper.finishDownloads();
    const store = localStore();
    const session = new LocalStreamSession(store, route(store));
    await session.onRecordingStart(16000);
    chunk(400);
    const outcome = await session.finalize({ samples: new Float32Array(16000), sampleRate: 16000 });
    expect(outcome.rawTranscript).toBe("heard 16000 samples");
    expect(outcome.warnings).toEqual(["Local streaming session unavailable, falling back to batch mode (Model 'tiny' is not downloaded)"]);
    expect(helper.sent("POST", "/download")).toEqual(["POST /v1/models/tiny/download"]);
    expect(helper.sent("POST", "/sessions")).toHaveLength(2);
  });
});

describe("downloads", () => {
  it("a download asked for while one of the same model runs joins it and hears its progress", async () => {
    const manager = localTranscriptionManager();
    const first = manager.prewarm({ preferGpu: false, model: "base" });
    await vi.waitFor(() => expect(helper.sent("GET", "/download/base").length).toBeGreaterThan(0));
    const progress: number[] = [];
    const second = manager.downloadModel({ model: "base", preferGpu: false, onProgress: (job) => progress.push(job.progress ?? -1) });
    await vi.waitFor(() => expect(progress.at(-1)).toBe(0.1));
    helper.advance(200);
    await vi.waitFor(() => expect(progress.at(-1)).toBe(0.3));
    helper.finishDownloads();
    await expect(second).resolves.toEqual({ downloaded: true, valid: true });
    await first;
    expect(helper.sent("POST", "/download")).toHaveLength(1);
    expect(progress.at(-1)).toBe(1);
    expect(new Set(progress)).toEqual(new Set([0.1, 0.3, 1]));
  });
});
