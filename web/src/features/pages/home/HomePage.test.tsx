import { act } from "react";
import type { Root } from "react-dom/client";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { renderWithStore } from "../../../test/harness";
import { createAppStore, type AppState, type AppStore } from "../../../state/store";
import { defaultLocalUser } from "../../../data/user";
import { newTranscription } from "../../../data/transcription-repo";
import { putAtFront } from "../../dictation/history";
import { HomePage } from "./HomePage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let transport: FakeTransport;
const roots: Root[] = [];
beforeEach(() => {
  transport = new FakeTransport();
  transport.replies.set("transcription_count", () => 2);
  transport.replies.set("transcription_delete", () => null);
  setTransport(transport);
});
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  setTransport(null);
  document.body.innerHTML = "";
});

async function render(rows: unknown[], setUp: (store: AppStore) => void = () => undefined) {
  transport.replies.set("transcription_list", () => rows);
  const store = createAppStore({ persists: false });
  store.setState((d) => void (d.userById["local-user-id"] = { ...defaultLocalUser(), name: " Ada ", wordsTotal: 1234, wordsThisMonth: 56, streak: 3 }));
  setUp(store);
  const { host, root } = await renderWithStore(
    <MemoryRouter>
      <HomePage />
    </MemoryRouter>,
    store,
  );
  roots.push(root);
  return { host, store };
}

const figure = (host: HTMLElement, id: string) => host.querySelector(`[data-figure=${id}] [data-role=value]`)?.textContent;

describe("home page", () => {
  it("greets the user, shows the figures, the hotkey and the newest rows", async () => {
    const { host } = await render(
      [
        { id: "t2", transcript: "second words here", timestamp: 2000, audio: { filePath: "t2.wav", durationMs: 3000 } },
        { id: "t1", transcript: "first", timestamp: 1000 },
      ],
      (store) => store.setState((d) => void (d.hotkeyById.h = { id: "h", actionName: "dictate", keys: ["ControlLeft", "KeyJ"] })),
    );
    expect(host.querySelector("[data-role=greeting]")?.textContent).toBe("Welcome back, Ada");
    expect(figure(host, "words-total")).toBe("1234");
    expect(figure(host, "words-this-month")).toBe("56");
    expect(figure(host, "streak")).toBe("3");
    expect(figure(host, "wpm")).toBe("60 WPM");
    expect([...host.querySelectorAll("[data-role=key]")].map((k) => k.textContent)).toEqual(["Ctrl", "J"]);
    const rows = [...host.querySelectorAll("[data-transcription-id]")].map((r) => r.getAttribute("data-transcription-id"));
    expect(rows).toEqual(["t2", "t1"]);
    expect(transport.callsTo("transcription_list")).toEqual([{ limit: 20, offset: 0 }]);
  });

  it("shows a finished dictation at once and removes a deleted row", async () => {
    const { host, store } = await render([]);
    expect(host.textContent).toContain("No transcriptions yet.");
    await act(async () => putAtFront(store, newTranscription({ id: "live", transcript: "just said", createdAt: new Date().toISOString() })));
    expect(host.querySelector("[data-transcription-id=live]")?.textContent).toContain("just said");
    await act(async () => (host.querySelector("[data-transcription-id=live] [data-action=delete]") as HTMLElement).click());
    expect(host.querySelector("[data-transcription-id=live]")).toBeNull();
    expect(transport.callsTo("transcription_delete")).toEqual([{ id: "live" }]);
  });

  it("a failed row shows its state and offers re-transcription, not copy", async () => {
    const { host } = await render([
      { id: "f", transcript: "[Transcription Failed]", rawTranscript: "", warnings: ["x"], timestamp: 1, audio: { filePath: "f.wav", durationMs: 900 } },
    ]);
    const item = host.querySelector("[data-transcription-id=f]")!;
    expect(item.querySelector("[data-chip=failed]")?.textContent).toBe("Failed — audio saved");
    expect(item.querySelector("[data-action=retranscribe]")).not.toBeNull();
    expect(item.querySelector("[data-action=copy]")).toBeNull();
  });

  it("opens the details with raw and final texts", async () => {
    const { host } = await render([
      { id: "d", transcript: "Final.", rawTranscript: "final", transcriptionDurationMs: 1500, transcriptionMode: "api", timestamp: 1 },
    ]);
    await act(async () => (host.querySelector("[data-action=details]") as HTMLElement).click());
    const dialog = document.querySelector("[data-dialog=transcription-details]")!;
    expect(dialog.querySelector('[data-field="Raw transcription"]')?.textContent).toContain("final");
    expect(dialog.querySelector('[data-field="Final transcription"]')?.textContent).toContain("Final.");
    expect(dialog.querySelector('[data-field="Transcription Duration"]')?.textContent).toContain("1.50s");
    expect(dialog.querySelector('[data-field="After replacements"]')?.textContent).toContain("Not provided.");
  });

  describe("on a first run", () => {
    const firstRun = (readiness: AppState["transcriptionReadiness"]) => (store: AppStore) =>
      store.setState((d) => {
        d.userById["local-user-id"] = { ...defaultLocalUser(), name: "Ada", wordsTotal: 0 };
        d.hotkeyById.h = { id: "h", actionName: "dictate", keys: ["ControlLeft", "Space"] };
        d.transcriptionReadiness = readiness;
      });
    const card = (host: HTMLElement) => host.querySelector<HTMLElement>("[data-role=readiness]");

    it("welcomes instead of welcoming back, and shows the model's download in place of the hotkey hint until it is ready", async () => {
      const { host, store } = await render([], firstRun({ kind: "downloading", model: "tiny", progress: 0.46, detail: "46% • 35.42 MB of 77.00 MB" }));
      expect(host.querySelector("[data-role=greeting]")?.textContent).toBe("Welcome to Lorvo, Ada");
      expect(card(host)?.dataset.kind).toBe("downloading");
      expect(card(host)?.textContent).toContain("Lorvo is downloading the speech model Whisper Tiny (77 MB).");
      expect(card(host)?.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow")).toBe("46");
      expect(card(host)?.querySelector("[data-role=download-detail]")?.textContent).toBe("46% • 35.42 MB of 77.00 MB");
      expect(card(host)?.querySelector("button")).toBeNull();
      expect(host.querySelector("[data-role=hotkey-hint]")).toBeNull();

      await act(async () => store.setState((d) => void (d.transcriptionReadiness = { kind: "ready" })));
      expect(card(host)).toBeNull();
      expect(host.querySelector("[data-role=hotkey-hint]")?.textContent).toContain("Press your hotkey to dictate anywhere");
    });

    it("without a helper offers an API key instead, which switches the route and opens the key dialog", async () => {
      transport.replies.set("user_preferences_get", () => null);
      transport.replies.set("user_preferences_set", ({ preferences }) => preferences);
      const { host, store } = await render([], firstRun({ kind: "no-helper" }));
      expect(card(host)?.textContent).toContain("Local transcription is not installed");
      await act(async () => card(host)!.querySelector<HTMLElement>("[data-action=use-api-key]")!.click());
      expect(store.getState().settings.aiTranscription.mode).toBe("api");
      expect(transport.callsTo("user_preferences_set").at(-1).preferences).toMatchObject({ transcriptionMode: "api" });
      expect(document.querySelector("[role=dialog]")).not.toBeNull();
    });

    it("a failed download says what to do and tries again on request", async () => {
      transport.replies.set("local_transcription_helper", () => ({ installed: false, path: "/nowhere" }));
      const { host } = await render([], firstRun({ kind: "download-failed", model: "tiny", error: "network unreachable" }));
      expect(card(host)?.textContent).toContain("Whisper Tiny (77 MB) did not download (network unreachable). Check the internet connection, then try again.");
      await act(async () => card(host)!.querySelector<HTMLElement>("[data-action=retry]")!.click());
      await vi.waitFor(() => expect(transport.callsTo("local_transcription_helper")).not.toEqual([]));
    });

    it("someone who has dictated before is welcomed back", async () => {
      const { host } = await render([{ id: "t1", transcript: "first", timestamp: 1000 }], firstRun({ kind: "ready" }));
      expect(host.querySelector("[data-role=greeting]")?.textContent).toBe("Welcome back, Ada");
    });
  });
});
