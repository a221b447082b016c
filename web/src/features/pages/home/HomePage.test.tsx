import { act } from "react";
import type { Root } from "react-dom/client";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { renderWithStore } from "../../../test/harness";
import { createAppStore, type AppStore } from "../../../state/store";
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
});
