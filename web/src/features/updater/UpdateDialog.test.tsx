import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { renderWithStore, withFakeTransport } from "../../test/harness";
import { createAppStore, type UpdaterState } from "../../state/store";
import { UpdateDialog } from "./UpdateDialog";

withFakeTransport();
const roots: Root[] = [];
afterEach(async () => {
  await act(async () => roots.splice(0).forEach((root) => root.unmount()));
  document.body.innerHTML = "";
});

async function open(change: Partial<UpdaterState>) {
  const store = createAppStore({ persists: false });
  store.setState((d) => void Object.assign(d.updater, { dialogOpen: true, status: "ready", ...change }));
  const { root } = await renderWithStore(<UpdateDialog />, store);
  roots.push(root);
  return store;
}

const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
const text = () => document.body.textContent ?? "";

describe("the update dialog", () => {
  it("shows the release with its Markdown notes and closes for three days on Later", async () => {
    const store = await open({
      currentVersion: "0.1.32",
      availableVersion: "0.2.0",
      releaseDate: "2026-12-01T09:30:00Z",
      releaseNotes: "## Fixes\n\n- **Faster** start",
    });
    expect(text()).toContain("Update available");
    expect(text()).toContain("Lorvo 0.2.0 is ready to install.");
    expect(text()).toContain("You're currently on version 0.1.32.");
    expect(document.querySelector("[data-testid=update-released]")?.textContent).toMatch(/^Released on .*2026/);
    expect(document.querySelector("[data-testid=update-notes] h2")?.textContent).toBe("Fixes");
    expect(document.querySelector("[data-testid=update-notes] strong")?.textContent).toBe("Faster");
    await act(async () => button("Later").click());
    expect(store.getState().updater.dialogOpen).toBe(false);
    expect(store.getState().updater.dismissedUntil).not.toBeNull();
  });

  it.each([
    ["no version and no date", {}, "A Lorvo update is ready to install.", "You're currently on version Unknown."],
    ["a date that does not parse", { availableVersion: "1.0.0", releaseDate: "soon" }, "Lorvo 1.0.0 is ready", "Update available"],
  ] as const)("with %s", async (_name, change, first, second) => {
    await open(change);
    expect(text()).toContain(first);
    expect(text()).toContain(second);
    expect(document.querySelector("[data-testid=update-released]")).toBeNull();
    expect(document.querySelector("[data-testid=update-notes]")).toBeNull();
  });

  it("says how to update a copy that cannot update itself, with the notes and no Update", async () => {
    await open({ availableVersion: "0.2.0", releaseNotes: "- Fixes", requiresManualInstall: true });
    expect(document.querySelector("[data-testid=update-manual]")?.textContent).toContain(
      "cannot update itself. Update it the way you installed it",
    );
    expect(document.querySelector("[data-testid=update-notes]")?.textContent).toContain("Fixes");
    expect(button("Update").disabled).toBe(true);
    expect(button("Later").disabled).toBe(false);
  });

  it("shows the download and cannot be closed while it runs", async () => {
    const store = await open({ status: "downloading", downloadedBytes: 1_500_000, totalBytes: 3_000_000, downloadProgress: 0.5 });
    expect(text()).toContain("Downloading update...");
    expect(document.querySelector("[data-testid=update-bytes]")?.textContent).toBe("1.43 MB of 2.86 MB (50%)");
    expect(button("Later").disabled).toBe(true);
    expect(button("Update").disabled).toBe(true);
    await act(async () => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(store.getState().updater.dialogOpen).toBe(true);
  });

  it("says the install is under way, and shows a failure in its error box", async () => {
    await open({ status: "installing", downloadedBytes: 10, totalBytes: 10, downloadProgress: 1 });
    expect(text()).toContain("Installing update...");
    expect(text()).toContain("Installation in progress. Lorvo may restart automatically when finished.");
    await act(async () => roots.splice(0).forEach((root) => root.unmount()));
    document.body.innerHTML = "";
    await open({ status: "error", errorMessage: "the update's signature does not match its payload" });
    const error = document.querySelector("[data-testid=update-error]");
    expect(error?.textContent).toContain("The update could not be verified as a genuine release, so it was not installed.");
    // The raw cause is behind "Details", not in the sentence.
    expect(document.querySelector("[data-testid=outcome-detail]")?.textContent).toBe("the update's signature does not match its payload");
    expect(button("Update").disabled).toBe(false);
  });
});
