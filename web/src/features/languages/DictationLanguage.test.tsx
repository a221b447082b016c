import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { createAppStore, type AppStore } from "../../state/store";
import { StoreProvider } from "../../state/context";
import { LocaleProvider } from "../../i18n";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import { DictationLanguageDialog } from "./DictationLanguage";
import type { HotkeyRecord } from "./hotkeys";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

function render(store: AppStore, saveHotkey: (h: HotkeyRecord) => Promise<unknown>) {
  const container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  const deps = {
    updatePreferredLanguage: vi.fn(async () => undefined),
    reloadWritingStyles: vi.fn(async () => undefined),
    deleteHotkey: vi.fn(async () => undefined),
    saveHotkey: vi.fn(saveHotkey),
    syncHotkeyCombos: vi.fn(async () => undefined),
  };
  act(() =>
    root!.render(
      <StoreProvider store={store}>
        <LocaleProvider>
          <DictationLanguageDialog deps={deps} dictateDefaultCombo={["ControlLeft", "Space"]} />
        </LocaleProvider>
      </StoreProvider>,
    ),
  );
  return deps;
}

const button = (name: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === name)!;

describe("DictationLanguageDialog", () => {
  it("adds auto, then es, and saves them as additional-language hotkeys", async () => {
    const store = createAppStore({ persists: false });
    store.setState((d) => {
      d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), preferredLanguage: "en" };
      (d.settings as { dictationLanguageDialogOpen?: boolean }).dictationLanguageDialogOpen = true;
    });
    const saved: HotkeyRecord[] = [];
    const deps = render(store, async (h) => void saved.push(h));
    expect(document.body.textContent).toContain("Configure multiple dictation languages with hotkeys.");
    act(() => button("Add language").click());
    act(() => button("Add language").click());
    expect(document.body.textContent).toContain("Auto-detect");
    expect(document.body.textContent).toContain("Español");
    await act(async () => button("Save").click());
    expect(saved.map((h) => [h.actionName, h.keys])).toEqual([
      ["dictate", ["ControlLeft", "Space"]],
      ["additional-language:auto", []],
      ["additional-language:es", []],
    ]);
    expect(deps.updatePreferredLanguage).not.toHaveBeenCalled();
    expect((store.getState().settings as { dictationLanguageDialogOpen?: boolean }).dictationLanguageDialogOpen).toBe(false);
  });
});
