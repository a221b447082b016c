import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../bridge";
import { createAppStore, type AppState, type AppStore } from "../../../state/store";
import { FakeTransport } from "../../../test/fake-transport";
import { setProviderFetch } from "../providers/http";
import type { ApiKeyRecord } from "../sources";
import { transcriptionSlice } from "../settings-state";
import type { LocalProbe } from "../../../state/transcription-readiness";
import { forgetDownloads } from "./downloads";
import { LocalTranscriptionManager, setLocalTranscriptionManager } from "./manager";
import { bindReadiness, decideReadiness, retryLocalReadiness } from "./readiness";
import { readinessHint, readinessWords } from "./readiness-text";
import { ScriptedHelper } from "../../../test/scripted-helper";

type Change = (d: AppState) => void;

function stateWith(...changes: Change[]): AppState {
  const store = createAppStore({ persists: false });
  for (const change of changes) store.setState(change);
  return store.getState();
}

const probe = (p: Partial<LocalProbe>): Change => (d) => void Object.assign(d.settings.aiTranscription.localProbe, p);
const apiMode = (key?: Partial<ApiKeyRecord>): Change => (d) => {
  d.settings.aiTranscription.mode = "api";
  d.settings.aiTranscription.selectedApiKeyId = "k";
  if (key) (d as unknown as { apiKeyById: Record<string, ApiKeyRecord> }).apiKeyById = { k: { id: "k", transcriptionModel: null, ...key } };
};
const job = (status: string, progress?: number): Change => (d) =>
  void (d.settings.aiTranscription.localModelManagement.modelDownloads.tiny = { jobId: "j", status, progress, bytesDownloaded: (progress ?? 0) * 1000, totalBytes: 1000 });
const tinyReady: Change = (d) => void (d.settings.aiTranscription.localModelManagement.modelStatuses.tiny = { downloaded: true, valid: true });

describe("readiness of the chosen route", () => {
  it.each([
    ["an API key with a value", [apiMode({ provider: "groq", keyFull: "gsk" })], { kind: "ready" }],
    ["a keyless Speaches server", [apiMode({ provider: "speaches", keyFull: "" })], { kind: "ready" }],
    ["the API mode without a key", [apiMode()], { kind: "no-key" }],
    ["no helper installed, even while a job is listed", [probe({ model: "tiny", helper: "missing" }), job("running", 0.5)], { kind: "no-helper" }],
    ["the model downloading", [probe({ model: "tiny", check: "checking" }), job("running", 0.456)], { kind: "downloading", model: "tiny", progress: 0.456, detail: "46% • 456 B of 1000 B" }],
    ["a pending job without progress", [job("pending")], { kind: "downloading", model: "tiny", progress: null, detail: "0 B of 1000 B" }],
    ["a finished job left behind", [job("completed", 1), tinyReady], { kind: "ready" }],
    ["the settings' status says ready", [tinyReady], { kind: "ready" }],
    ["nothing looked at yet", [], { kind: "checking" }],
    ["another model was probed", [probe({ model: "base", check: "failed", error: "x", downloadFailed: true })], { kind: "checking" }],
    ["the probe found it ready", [probe({ model: "tiny", check: "ready" })], { kind: "ready" }],
    ["the download failed", [probe({ model: "tiny", check: "failed", error: "network unreachable", downloadFailed: true })], { kind: "download-failed", model: "tiny", error: "network unreachable" }],
    ["the helper would not start", [probe({ model: "tiny", check: "failed", error: "Sidecar exited (code=1, signal=unknown)" })], { kind: "start-failed", error: "Sidecar exited (code=1, signal=unknown)" }],
  ] as const)("%s", (_name, changes, expected) => {
    expect(decideReadiness(stateWith(...(changes as readonly Change[])))).toEqual(expected);
  });

  it("words each state with its one action, and the pill's hint is the card's title", () => {
    const label = (model: string) => `[${model}]`;
    expect(readinessWords({ kind: "no-helper" }, label)?.action).toBe("use-api-key");
    expect(readinessWords({ kind: "no-key" }, label)?.action).toBe("add-api-key");
    expect(readinessWords({ kind: "download-failed", model: "tiny", error: "e" }, label)).toMatchObject({ action: "retry", values: { model: "[tiny]", error: "e" } });
    expect(readinessWords({ kind: "downloading", model: "tiny", progress: 0.5, detail: "" }, label)?.action).toBeNull();
    expect(readinessWords({ kind: "ready" }, label)).toBeNull();
    expect(readinessWords({ kind: "checking" }, label)).toBeNull();
    expect(readinessHint({ kind: "no-key" })?.text.defaultMessage).toBe(readinessWords({ kind: "no-key" }, label)?.title.defaultMessage);
    expect(readinessHint({ kind: "downloading", model: "tiny", progress: 0.25, detail: "" })).toMatchObject({ values: { progress: 0.25 } });
    expect(readinessHint({ kind: "downloading", model: "tiny", progress: null, detail: "" })?.text.id).toBe("getting_local_transcription_ready");
  });
});

describe("the readiness binding in main", () => {
  let transport: FakeTransport;
  let helper: ScriptedHelper;
  let store: AppStore;
  let unbind: () => void;

  beforeEach(() => {
    transport = new FakeTransport();
    setTransport(transport);
    helper = new ScriptedHelper(transport);
    setLocalTranscriptionManager(new LocalTranscriptionManager({ pollMs: 5, backoffMs: 1 }));
    store = createAppStore({ persists: false });
    unbind = bindReadiness(store);
  });
  afterEach(() => {
    unbind();
    setLocalTranscriptionManager(null);
    setProviderFetch(null);
    setTransport(null);
    forgetDownloads();
  });

  const readiness = () => store.getState().transcriptionReadiness;
  const initialize = () => store.setState((d) => void (d.initialized = true));

  it("on a first run downloads the selected model at start, shows its progress rising, then is ready", async () => {
    expect(helper.sent("GET", "/status")).toEqual([]);
    initialize();
    await vi.waitFor(() => expect(readiness()).toMatchObject({ kind: "downloading", model: "tiny", progress: 0.1 }));
    helper.advance(350);
    await vi.waitFor(() => expect(readiness()).toEqual({ kind: "downloading", model: "tiny", progress: 0.45, detail: "45% • 450 B of 1000 B" }));
    expect(transcriptionSlice(store.getState()).localModelManagement.modelDownloads.tiny?.status).toBe("running");

    helper.finishDownloads();
    await vi.waitFor(() => expect(readiness()).toEqual({ kind: "ready" }));
    const m = transcriptionSlice(store.getState()).localModelManagement;
    expect(m.modelDownloads).toEqual({});
    expect(m.modelStatuses.tiny).toEqual({ downloaded: true, valid: true });
    expect(helper.sent("POST", "/download")).toHaveLength(1);
  });

  it("a failed download is said and tried again only on request", async () => {
    helper.downloadError = "network unreachable";
    initialize();
    await vi.waitFor(() => expect(readiness()).toEqual({ kind: "download-failed", model: "tiny", error: "network unreachable" }));
    store.setState((d) => void (d.snackbarCounter += 1));
    expect(helper.sent("POST", "/download")).toHaveLength(1);

    helper.downloadError = null;
    helper.finishDownloads();
    await retryLocalReadiness(store);
    expect(readiness()).toEqual({ kind: "ready" });
    expect(helper.sent("POST", "/download")).toHaveLength(2);
  });

  it("without a helper says so and starts nothing", async () => {
    transport.replies.set("local_transcription_helper", ({ mode }) => ({ installed: false, path: `/opt/lorvo/transcription-helper-${mode}` }));
    initialize();
    await vi.waitFor(() => expect(readiness()).toEqual({ kind: "no-helper" }));
    expect(transport.callsTo("local_transcription_ensure_started")).toEqual([]);
  });

  it("warms the model when the route becomes local, not before", async () => {
    helper.downloaded.add("tiny");
    store.setState(apiMode());
    initialize();
    expect(readiness()).toEqual({ kind: "no-key" });
    expect(helper.sent("GET", "/status")).toEqual([]);
    store.setState((d) => void (d.settings.aiTranscription.mode = "local"));
    await vi.waitFor(() => expect(readiness()).toEqual({ kind: "ready" }));
    expect(helper.sent("POST", "/download")).toEqual([]);
  });
});
