import { afterEach, describe, expect, it } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { createAppStore } from "../../state/store";
import { startTranscription } from "./start";
import { LocalTranscriptionManager, setLocalTranscriptionManager } from "./local/manager";
import { createHedgedFetch } from "./providers/hedge";

let transport: FakeTransport;
withFakeTransport((fresh) => (transport = fresh));
afterEach(() => {
  setLocalTranscriptionManager(null);
});

describe("startTranscription", () => {
  it("warms the local model once, when the window is initialized", async () => {
    transport.replies.set("local_transcription_ensure_started", () => {
      throw "helper missing";
    });
    setLocalTranscriptionManager(new LocalTranscriptionManager());
    const store = createAppStore({ persists: false });
    const stop = startTranscription(store);
    store.setState((d) => void (d.settings.aiTranscription.device = "gpu:3"));
    expect(transport.callsTo("local_transcription_ensure_started")).toHaveLength(0);
    store.setState((d) => void (d.initialized = true));
    store.setState((d) => void (d.snackbarCounter = 1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    // The GPU is preferred; it fails, then the CPU fails too: two starts, one warm-up.
    expect(transport.callsTo("local_transcription_ensure_started").map((a) => a.mode)).toEqual(["gpu", "cpu"]);
    stop();
  });
});

describe("hedged fetch", () => {
  it("sends the URL, headers and text body and answers with the native status", async () => {
    transport.replies.set("hedge_post_json", () => ({ status: 201, body: '{"ok":true}' }));
    const response = await createHedgedFetch(true)("http://127.0.0.1:1/v1/chat", {
      method: "POST",
      headers: { Authorization: "Bearer x" },
      body: '{"a":1}',
    });
    expect(transport.callsTo("hedge_post_json")).toEqual([
      { url: "http://127.0.0.1:1/v1/chat", headers: { authorization: "Bearer x" }, body: '{"a":1}', fresh: true },
    ]);
    expect(response.status).toBe(201);
    expect(await response.json()).toEqual({ ok: true });
  });

  it("fails at once for an already aborted signal", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(createHedgedFetch(false)("http://127.0.0.1:1", { signal: controller.signal })).rejects.toThrow("The operation was aborted.");
    expect(transport.callsTo("hedge_post_json")).toHaveLength(0);
  });
});
