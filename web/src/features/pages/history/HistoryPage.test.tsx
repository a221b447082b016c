import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { createAppStore } from "../../../state/store";
import { StoreProvider } from "../../../state/context";
import { LocaleProvider } from "../../../i18n";
import { newTranscription } from "../../../data/transcription-repo";
import { putAtFront } from "../../dictation/history";
import { HistoryPage } from "./HistoryPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let transport: FakeTransport;
let root: Root | null = null;
beforeEach(() => {
  transport = new FakeTransport();
  setTransport(transport);
});
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  setTransport(null);
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

async function renderHistory(rows: unknown[]) {
  transport.replies.set("transcription_list", () => rows);
  transport.replies.set("transcription_count", () => rows.length);
  const store = createAppStore({ persists: false });
  const host = document.createElement("div");
  document.body.appendChild(host);
  await act(async () => {
    root = createRoot(host);
    root.render(
      <StoreProvider store={store}>
        <LocaleProvider>
          <MemoryRouter>
            <HistoryPage />
          </MemoryRouter>
        </LocaleProvider>
      </StoreProvider>,
    );
  });
  return { host, store };
}

describe("history page", () => {
  it("loads a full page, counts a finished dictation and resets when left", async () => {
    const { host, store } = await renderHistory([{ id: "a", transcript: "one", timestamp: 1 }]);
    expect(transport.callsTo("transcription_list")).toEqual([{ limit: 50, offset: 0 }]);
    expect(host.querySelector("[data-role=count]")?.textContent).toBe("1 transcription");
    await act(async () => putAtFront(store, newTranscription({ id: "n", transcript: "", createdAt: new Date().toISOString() })));
    expect(host.querySelector("[data-role=count]")?.textContent).toBe("2 transcriptions");
    expect(host.querySelector("[data-transcription-id=n] [data-chip=transcribing]")).not.toBeNull();
    await act(async () => putAtFront(store, { ...store.getState().transcriptionById.n, transcript: "done" }));
    expect(host.querySelector("[data-role=count]")?.textContent).toBe("2 transcriptions");
    act(() => root!.unmount());
    root = null;
    expect(store.getState().transcriptions.transcriptionIds).toEqual([]);
  });

  // The stored markers are English words of the record, not of the reader.
  it.each([
    ["de-DE", "Transkription fehlgeschlagen", "Transkription abgebrochen", "Rohes Transkript nicht verfügbar."],
    ["zh-CN", "转写失败", "转写已取消", null],
    ["en-US", "Transcription failed", "Transcription cancelled", "Raw transcript unavailable."],
  ])("in %s a failed and a cancelled row say so in that language", async (language, failed, cancelled, noRaw) => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue([language]);
    const { host } = await renderHistory([
      { id: "f", transcript: "[Transcription Failed]", rawTranscript: "", warnings: ["x"], timestamp: 2, audio: { filePath: "f.wav", durationMs: 3000 } },
      { id: "c", transcript: "[Transcription Cancelled]", rawTranscript: "", warnings: ["y"], timestamp: 1 },
    ]);
    const transcript = (id: string) => host.querySelector(`[data-transcription-id=${id}] [data-role=transcript]`)?.textContent;
    expect(transcript("f")).toBe(failed);
    expect(transcript("c")).toBe(cancelled);
    expect(host.textContent).not.toContain("[Transcription");
    await act(async () => (host.querySelector("[data-transcription-id=f] [data-action=details]") as HTMLElement).click());
    const dialog = document.querySelector("[data-dialog=transcription-details]")!;
    expect(dialog.querySelector('[data-field="Final transcription"]')?.textContent).toContain(failed);
    expect(dialog.textContent).not.toContain("[Transcription");
    if (noRaw) expect(dialog.querySelector('[data-field="Raw transcription"]')?.textContent).toContain(noRaw);
  });
});
