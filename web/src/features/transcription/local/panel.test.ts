import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { createAppStore } from "../../../state/store";
import { setProviderFetch } from "../providers/http";
import { setPreferencesWriter } from "../settings";
import { FakeHttp, json } from "../test-helpers";
import { LocalTranscriptionManager, setLocalTranscriptionManager } from "./manager";
import { deleteLocalModel, loadLocalDevices, loadModelStatuses, selectLocalModel } from "./panel";

let downloaded: Set<string>;
let transport: FakeTransport;

beforeEach(() => {
  downloaded = new Set(["tiny", "base"]);
  transport = new FakeTransport();
  transport.replies.set("local_transcription_ensure_started", ({ mode }) => {
    if (mode === "gpu") throw "no GPU helper";
    return { mode, running: true, port: 1, baseUrl: "http://127.0.0.1:1", pid: 1 };
  });
  setTransport(transport);
  const http = new FakeHttp((r) => {
    const path = new URL(r.url).pathname;
    const model = path.split("/")[3] ?? "";
    if (path.endsWith("/status")) return json(200, { downloaded: downloaded.has(model), valid: downloaded.has(model) });
    if (r.method === "DELETE") {
      downloaded.delete(model);
      return json(200, {});
    }
    if (path === "/v1/devices") return json(200, { devices: [{ id: "cpu:0", name: "Processor" }] });
    return json(404, {});
  });
  setProviderFetch({ native: http.fetch });
  setLocalTranscriptionManager(new LocalTranscriptionManager());
  setPreferencesWriter(async () => undefined);
});
afterEach(() => {
  setTransport(null);
  setProviderFetch(null);
  setLocalTranscriptionManager(null);
  setPreferencesWriter(null);
});

describe("the local settings", () => {
  it("keeps a listed device: a GPU choice without a GPU becomes the first CPU device", async () => {
    const store = createAppStore({ persists: false });
    store.setState((d) => void (d.settings.aiTranscription.device = "gpu:1"));
    await loadLocalDevices(store);
    expect(store.getState().settings.aiTranscription).toMatchObject({
      device: "cpu:0",
      availableDevicesLoading: false,
      availableDevices: [{ id: "cpu:0", name: "Processor", mode: "cpu" }],
    });
  });

  it("selects base when the selected tiny is deleted", async () => {
    const store = createAppStore({ persists: false });
    await loadModelStatuses(store);
    expect(store.getState().settings.aiTranscription.localModelManagement.modelStatusesLoaded).toBe(true);
    await deleteLocalModel(store, "tiny");
    expect(store.getState().settings.aiTranscription.modelSize).toBe("base");
    expect(store.getState().settings.aiTranscription.localModelManagement.modelDeletes).toEqual({});
  });

  it("refuses to select a model that is not downloaded", async () => {
    const store = createAppStore({ persists: false });
    await loadModelStatuses(store);
    expect(await selectLocalModel(store, "large")).toBe(false);
    expect(store.getState().snackbarMessage).toBe("Download this model before selecting it.");
    expect(store.getState().settings.aiTranscription.modelSize).toBe("tiny");
  });

  it("selects the first ready model when the selected one is not ready", async () => {
    downloaded = new Set(["small"]);
    const store = createAppStore({ persists: false });
    await loadModelStatuses(store);
    expect(store.getState().settings.aiTranscription.modelSize).toBe("small");
  });
});
