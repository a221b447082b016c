import { afterEach, describe, expect, it, vi } from "vitest";
import { createAppStore } from "../../state/store";
import { FakeTransport } from "../../test/fake-transport";
import { apiKeyRecord, withFakeTransport } from "../../test/harness";
import { ENDPOINTS_KEY } from "./endpoints";
import { startConnectionWarmup, warmupOrigin } from "./warmup";

let native: FakeTransport;
withFakeTransport((t) => (native = t));

afterEach(() => {
  localStorage.removeItem(ENDPOINTS_KEY);
  vi.unstubAllGlobals();
});

describe("warmupOrigin", () => {
  it.each([
    ["ollama", "http://10.0.0.5:11434/api", "http://10.0.0.5:11434/"],
    ["openai-compatible", "https://llm.corp.test/v1/", "https://llm.corp.test/"],
    ["azure", "https://me.openai.azure.com/openai/deployments/x", "https://me.openai.azure.com/"],
    ["ollama", null, null],
    ["openai-compatible", "not a url", null],
    ["azure", "file:///etc/passwd", null],
    ["groq", null, "https://api.groq.com/"],
    ["claude", "https://ignored.test", "https://api.anthropic.com/"],
    ["deepgram", null, null],
    ["claude-oauth", null, null],
  ])("%s with base %s warms %s", (provider, baseUrl, expected) => {
    expect(warmupOrigin({ provider, baseUrl })).toBe(expected);
  });

  it("follows a configured API base of a hosted provider", () => {
    localStorage.setItem(ENDPOINTS_KEY, JSON.stringify({ openai: "http://127.0.0.1:4010/v1" }));
    expect(warmupOrigin({ provider: "openai", baseUrl: null })).toBe("http://127.0.0.1:4010/");
  });
});

describe("startConnectionWarmup", () => {
  it("warms once, through the page and the native pooled client, when a stored key is chosen", async () => {
    const fetch = vi.fn(async () => new Response(null));
    vi.stubGlobal("fetch", fetch);
    native.replies.set("hedge_warm_connection", () => null);
    const store = createAppStore({ persists: false });
    const stop = startConnectionWarmup(store);

    // A chosen id that names no stored key waits for the key.
    store.setState((d) => void (d.settings.aiPostProcessing.selectedApiKeyId = "k1"));
    expect(fetch).not.toHaveBeenCalled();
    store.setState((d) => void (d.apiKeyById.k1 = apiKeyRecord("k1", "ollama", { baseUrl: "http://127.0.0.1:11434" })));
    await vi.waitFor(() => expect(native.callsTo("hedge_warm_connection")).toEqual([{ url: "http://127.0.0.1:11434/" }]));
    expect(fetch).toHaveBeenCalledWith("http://127.0.0.1:11434/", { method: "HEAD", mode: "no-cors" });

    // Once per run: another key chosen later is not warmed.
    store.setState((d) => {
      d.apiKeyById.k2 = apiKeyRecord("k2", "groq");
      d.settings.aiPostProcessing.selectedApiKeyId = "k2";
    });
    expect(fetch).toHaveBeenCalledTimes(1);
    stop();
  });

  it("a failed warm-up is only logged", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("offline"))));
    native.replies.set("hedge_warm_connection", () => Promise.reject("refused"));
    const store = createAppStore({ persists: false });
    store.setState((d) => {
      d.apiKeyById.k1 = apiKeyRecord("k1", "groq");
      d.settings.aiPostProcessing.selectedApiKeyId = "k1";
    });
    startConnectionWarmup(store);
    await vi.waitFor(() => {
      const lines = native.callsTo("plugin:log|log").map((c) => c.message);
      expect(lines).toEqual(
        expect.arrayContaining([
          expect.stringContaining("[prewarm] https://api.groq.com/ warmup failed: offline"),
          expect.stringContaining("[prewarm] https://api.groq.com/ retry path warmup failed: refused"),
        ]),
      );
    });
  });
});
