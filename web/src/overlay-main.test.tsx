// The overlay windows' page entry: the flag in its query picks the view, and
// the page follows the store slices "main" sends it.
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultPreferences, LOCAL_USER_ID } from "./data/user";
import { FakeTransport } from "./test/fake-transport";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Answers every window command the overlays send; the reveal is told the
// window is shown.
class OverlayTransport extends FakeTransport {
  override invoke(command: string, args?: unknown, options?: unknown): Promise<unknown> {
    if (!this.replies.has(command)) this.replies.set(command, () => (command === "reveal_overlay_window" ? "shown" : null));
    return super.invoke(command, args, options);
  }
  override deliver(event: string, payload: unknown): void {
    act(() => super.deliver(event, payload));
  }
}

let native: OverlayTransport;
let page: Root | null = null;

async function openPage(search: string, label: string): Promise<void> {
  window.history.replaceState(null, "", `/overlay.html${search}`);
  native = new OverlayTransport(label);
  document.body.innerHTML = '<div id="root"></div>';
  // A fresh copy of the page's modules, the bridge among them; the copy of
  // the case before keeps its own transport for the timers it left.
  vi.resetModules();
  const { setTransport } = await import("./bridge");
  setTransport(native);
  await act(async () => {
    page = (await import("./overlay-main")).root;
  });
}

const find = (selector: string) => document.querySelector<HTMLElement>(selector);

beforeEach(() => {
  document.body.innerHTML = "";
});
afterEach(() => {
  act(() => page?.unmount());
  page = null;
  document.body.innerHTML = "";
});

// Modules the overlay page does without: the component library and its
// styling engine would cost each overlay page megabytes of the web process.
const LEFT_OUT = ["@mui/material", "@mui/material/styles", "@emotion/react", "@emotion/styled"];

describe("the overlay page", () => {
  it.each(["?toast-overlay=1", "?pill-overlay=1"])("%s loads none of the component library", async (search) => {
    for (const name of LEFT_OUT)
      vi.doMock(name, () => {
        throw new Error(`the overlay page loads ${name}`);
      });
    try {
      await openPage(search, search.includes("toast") ? "toast-overlay" : "pill-overlay");
      await vi.waitFor(() => expect(find(search.includes("toast") ? "[data-overlay-card]" : "#pill-root")).not.toBeNull());
    } finally {
      for (const name of LEFT_OUT) vi.doUnmock(name);
    }
  });

  it("shows the toast's cards for the toast's flag, and no pill", async () => {
    await openPage("?toast-overlay=1", "toast-overlay");
    await vi.waitFor(() => expect(document.documentElement.dataset.overlayReady).toBe("true"));
    expect(find("#pill-root")).toBeNull();
    native.deliver("toast", { toast: { id: "t1", title: "Saved", message: "The note is saved", toastType: "info" } });
    await vi.waitFor(() => expect(find("#toast-card")?.dataset.toastId).toBe("t1"));
    expect(find("#toast-title")?.textContent).toBe("Saved");
  });

  it("shows the pill for the pill's flag and takes its settings from main's sync", async () => {
    await openPage("?pill-overlay=1", "pill-overlay");
    await vi.waitFor(() => expect(find("#pill-root")).not.toBeNull());
    expect(find("#toast-card")).toBeNull();
    // Before any sync the user is not known to be past the first run: no pill.
    expect(find("#pill-root")?.dataset.visible).toBe("false");
    await vi.waitFor(() => expect(native.listenerCount("overlay_sync")).toBe(1));
    native.deliver("overlay_sync", {
      userPrefs: { ...defaultPreferences(), dictationPillVisibility: "persistent" },
      userById: { [LOCAL_USER_ID]: { id: LOCAL_USER_ID, onboarded: true } },
    });
    await vi.waitFor(() => expect(find("#pill-root")?.dataset.visible).toBe("true"));
  });
});
