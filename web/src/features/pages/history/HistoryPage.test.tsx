import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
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
});

describe("history page", () => {
  it("loads a full page, counts a finished dictation and resets when left", async () => {
    transport.replies.set("transcription_list", () => [{ id: "a", transcript: "one", timestamp: 1 }]);
    transport.replies.set("transcription_count", () => 1);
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
});
