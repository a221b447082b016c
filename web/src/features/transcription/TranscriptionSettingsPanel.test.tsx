import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { createAppStore } from "../../state/store";
import { StoreProvider } from "../../state/context";
import { LocaleProvider } from "../../i18n";
import { TranscriptionSettingsPanel } from "./TranscriptionSettingsPanel";
import { setProviderFetch } from "./providers/http";
import { LocalTranscriptionManager, setLocalTranscriptionManager } from "./local/manager";
import { FakeHttp, json } from "./test-helpers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let transport: FakeTransport;
beforeEach(() => {
  transport = new FakeTransport();
  transport.replies.set("local_transcription_ensure_started", ({ mode }) => {
    if (mode === "gpu") throw "no GPU helper";
    return { mode, running: true, port: 1, baseUrl: "http://127.0.0.1:1", pid: 1 };
  });
  transport.replies.set("user_preferences_get", () => null);
  transport.replies.set("user_preferences_set", ({ preferences }) => preferences);
  setTransport(transport);
  setProviderFetch({
    native: new FakeHttp((r) => {
      const path = new URL(r.url).pathname;
      if (path === "/v1/devices") return json(200, { devices: [{ id: "cpu:0", name: "Processor" }] });
      if (path.endsWith("/status")) return json(200, { downloaded: path.includes("/tiny/"), valid: path.includes("/tiny/") });
      return json(404, {});
    }).fetch,
  });
  setLocalTranscriptionManager(new LocalTranscriptionManager());
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  setTransport(null);
  setProviderFetch(null);
  setLocalTranscriptionManager(null);
});

describe("TranscriptionSettingsPanel", () => {
  it("shows the local device and the selected model once the helper answered", async () => {
    const store = createAppStore({ persists: false });
    const container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
    await act(async () =>
      root!.render(
        <StoreProvider store={store}>
          <LocaleProvider>
            <TranscriptionSettingsPanel />
          </LocaleProvider>
        </StoreProvider>,
      ),
    );
    await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(container.querySelector('[aria-label="Processing mode"]')).not.toBeNull();
    expect(container.textContent).toContain("CPU • Processor");
    expect(container.textContent).toContain("Whisper Tiny (77 MB)");
    expect(store.getState().settings.aiTranscription.localModelManagement.modelStatusesLoaded).toBe(true);
    // The listed device replaces the plain "cpu" and is saved.
    expect(store.getState().settings.aiTranscription.device).toBe("cpu:0");
    expect(transport.callsTo("user_preferences_set").at(-1).preferences).toMatchObject({ transcriptionDevice: "cpu:0", gpuEnumerationEnabled: false });
  });

  it("without any helper shows one notice whose button switches to an API key and opens the speech key dialog", async () => {
    transport.replies.set("local_transcription_helper", ({ mode }) => ({ mode, installed: false, path: `/opt/lorvo/transcription-helper-${mode}` }));
    const store = createAppStore({ persists: false });
    const container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
    await act(async () =>
      root!.render(
        <StoreProvider store={store}>
          <LocaleProvider>
            <TranscriptionSettingsPanel />
          </LocaleProvider>
        </StoreProvider>,
      ),
    );
    await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    const notice = container.querySelector('[data-testid="helper-missing"]');
    // Where it looks, as a folder; the variable that moves it is for the README.
    expect(notice?.textContent).toContain("Lorvo looks for it in the folder /opt/lorvo.");
    expect(notice?.textContent).not.toContain("LORVO_HELPER_DIR");
    expect(notice?.textContent).not.toContain("transcription-helper-cpu");
    // Nothing tried to start a helper that is not there, and nothing was shown as an error.
    expect(transport.callsTo("local_transcription_ensure_started")).toEqual([]);
    expect(store.getState().snackbarMessage).toBeFalsy();
    await act(async () => (container.querySelector('[data-testid="helper-missing-use-api"]') as HTMLButtonElement).click());
    expect(store.getState().settings.aiTranscription.mode).toBe("api");
    const dialog = document.querySelector('[data-testid="llm-key-dialog"]');
    expect(dialog?.getAttribute("data-purpose")).toBe("transcription");
    expect(container.querySelector('[data-testid="stt-add-key"]')?.textContent).toBe("Add API key");
  });
});
