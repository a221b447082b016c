import { afterEach, describe, expect, it, vi } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { createAppStore, type AppStore } from "../../state/store";
import { defaultPreferences } from "../../data/preferences-repo";
import { SURFACE_ON_LAUNCH_KEY } from "../../core/surface";
import { defaultDeps, startUpdater, UpdateFlow, type UpdateFlowDeps } from "./flow";
import { DISMISS_MS } from "./logic";

const NOW = 1_800_000_000_000;
const RELEASE = { currentVersion: "0.1.32", version: "0.2.0", date: "2026-12-01T09:30:00Z", body: "## Fixes", rawJson: {} };

let transport: FakeTransport;
let nextRid = 1;
withFakeTransport((fresh) => {
  transport = fresh;
  nextRid = 1;
  transport.replies.set("plugin:updater|check", () => ({ ...RELEASE, rid: nextRid++ }));
  transport.replies.set("plugin:resources|close", () => null);
  transport.replies.set("plugin:process|restart", () => null);
  transport.replies.set("set_menu_icon", () => null);
  transport.replies.set("surface_main_window", () => null);
  transport.replies.set("check_app_location_writable", () => true);
});
afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
});

function setup(deps: Partial<UpdateFlowDeps> = {}): { store: AppStore; flow: UpdateFlow } {
  const store = createAppStore({ persists: false });
  store.setState((d) => void (d.userPrefs = defaultPreferences()));
  return { store, flow: new UpdateFlow(store, { ...defaultDeps, now: () => NOW, ...deps }) };
}

// The download answers after delivering these progress events on its channel.
function downloadDelivers(...events: unknown[]) {
  transport.replies.set("plugin:updater|download_and_install", ({ rid }: { rid: number }) => {
    for (const event of events) transport.deliver(`plugin:updater/progress/${rid}`, event);
    return null;
  });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("checking", () => {
  it("an update is ready and opens the dialog", async () => {
    const { store, flow } = setup();
    await expect(flow.checkForUpdate()).resolves.toBe(true);
    expect(store.getState().updater).toMatchObject({
      status: "ready",
      dialogOpen: true,
      currentVersion: "0.1.32",
      availableVersion: "0.2.0",
      releaseDate: "2026-12-01T09:30:00Z",
      releaseNotes: "## Fixes",
      errorMessage: null,
    });
  });

  it("the dialog stays closed when the preference says so", async () => {
    const { store, flow } = setup();
    store.setState((d) => void (d.userPrefs = { ...defaultPreferences(), ignoreUpdateDialog: true }));
    await flow.checkForUpdate();
    expect(store.getState().updater).toMatchObject({ status: "ready", dialogOpen: false });
  });

  it("a failed check ends in the error state with its text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    transport.replies.set("plugin:updater|check", () => {
      throw "Updater does not have any endpoints set.";
    });
    const { store, flow } = setup();
    await expect(flow.checkForUpdate()).resolves.toBe(false);
    expect(store.getState().updater).toMatchObject({
      status: "error",
      errorMessage: "Updater does not have any endpoints set.",
      dialogOpen: false,
    });
  });

  it("no update closes the handle held and resets the group", async () => {
    const { store, flow } = setup();
    await flow.checkForUpdate();
    transport.replies.set("plugin:updater|check", () => null);
    await expect(flow.checkForUpdate()).resolves.toBe(false);
    expect(transport.callsTo("plugin:resources|close")).toEqual([{ rid: 1 }]);
    expect(store.getState().updater).toMatchObject({ status: "idle", dialogOpen: false, availableVersion: null });
    expect(flow.hasUpdate).toBe(false);
  });

  it("a newer find replaces and closes the previous handle", async () => {
    const { flow } = setup();
    await flow.checkForUpdate();
    await flow.checkForUpdate();
    expect(transport.callsTo("plugin:resources|close")).toEqual([{ rid: 1 }]);
  });

  it("checks at the same time share one call", async () => {
    const { flow } = setup();
    const answers = await Promise.all([flow.checkForUpdate(), flow.checkForUpdate()]);
    expect(answers).toEqual([true, true]);
    expect(transport.callsTo("plugin:updater|check")).toHaveLength(1);
  });

  it.each(["downloading", "installing"] as const)("a check while %s answers false and changes nothing", async (status) => {
    const { store, flow } = setup();
    store.setState((d) => void (d.updater.status = status));
    const before = store.getState().updater;
    await expect(flow.checkForUpdate()).resolves.toBe(false);
    expect(transport.callsTo("plugin:updater|check")).toHaveLength(0);
    expect(store.getState().updater).toBe(before);
  });
});

describe("installing", () => {
  it("a copy whose folder takes no new file offers no install and downloads nothing", async () => {
    transport.replies.set("check_app_location_writable", () => false);
    transport.replies.set("plugin:updater|download_and_install", () => null);
    const { store, flow } = setup();
    await expect(flow.checkForUpdate()).resolves.toBe(true);
    expect(store.getState().updater).toMatchObject({ status: "ready", requiresManualInstall: true, releaseNotes: "## Fixes" });
    store.setState((d) => void (d.updater.dialogOpen = false));

    // The tray's Install Update lands here: the dialog comes back to say why.
    await expect(flow.installUpdate()).resolves.toBe(false);
    expect(transport.callsTo("plugin:updater|download_and_install")).toEqual([]);
    expect(store.getState().updater).toMatchObject({ status: "ready", dialogOpen: true });
  });

  it("a probe that cannot answer lets the install try", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    transport.replies.set("check_app_location_writable", () => {
      throw "Failed to find the running executable: No such file or directory (os error 2)";
    });
    const { store, flow } = setup();
    await flow.checkForUpdate();
    expect(store.getState().updater.requiresManualInstall).toBe(false);
  });

  it("downloads with progress, leaves the surface flag, closes the handle and restarts", async () => {
    const { store, flow } = setup();
    await flow.checkForUpdate();
    const seen: unknown[] = [];
    store.subscribe((s) => seen.push(s.updater.downloadProgress));
    downloadDelivers(
      { event: "Started", data: { contentLength: 3_000_000 } },
      { event: "Progress", data: { chunkLength: 1_500_000 } },
      { event: "Progress", data: { chunkLength: 1_500_000 } },
      { event: "Finished" },
    );
    await expect(flow.installUpdate()).resolves.toBe(true);
    expect(seen).toEqual(expect.arrayContaining([0, 0.5, 1]));
    expect(store.getState().updater).toMatchObject({ status: "installing", downloadedBytes: 3_000_000, dialogOpen: true });
    expect(window.localStorage.getItem(SURFACE_ON_LAUNCH_KEY)).toBe("1");
    expect(transport.callsTo("plugin:resources|close")).toEqual([{ rid: 1 }]);
    expect(transport.callsTo("plugin:process|restart")).toHaveLength(1);
    // The progress channel is let go once the download ended.
    expect(transport.listenerCount("plugin:updater/progress/1")).toBe(0);
  });

  it("a storage failure does not stop the restart", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { flow } = setup({
      markSurfaceOnLaunch: () => {
        throw new Error("quota");
      },
    });
    await flow.checkForUpdate();
    downloadDelivers({ event: "Finished" });
    await expect(flow.installUpdate()).resolves.toBe(true);
    expect(warn).toHaveBeenCalledWith("Failed to mark surface window flag", expect.any(Error));
    expect(transport.callsTo("plugin:process|restart")).toHaveLength(1);
  });

  it("a failed install shows its text in the dialog and the snackbar, and does not restart", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { store, flow } = setup();
    await flow.checkForUpdate();
    transport.replies.set("plugin:updater|download_and_install", () => {
      throw "Failed to replace /opt/razuva/lorvo: Read-only file system (os error 30)";
    });
    await expect(flow.installUpdate()).resolves.toBe(false);
    expect(store.getState().updater).toMatchObject({
      status: "error",
      dialogOpen: true,
      errorMessage: "Failed to replace /opt/razuva/lorvo: Read-only file system (os error 30)",
      downloadedBytes: null,
    });
    expect(store.getState()).toMatchObject({ snackbarMessage: "Failed to install update. Please try again.", snackbarMode: "error" });
    expect(transport.callsTo("plugin:process|restart")).toHaveLength(0);
    // The update is still held, so "Update" can be pressed again.
    expect(flow.hasUpdate).toBe(true);
  });

  it("does nothing without an update", async () => {
    const { store, flow } = setup();
    await expect(flow.installUpdate()).resolves.toBe(false);
    expect(transport.callsTo("plugin:updater|download_and_install")).toHaveLength(0);
    expect(store.getState().updater.status).toBe("idle");
  });

  it("a second install waits for the first", async () => {
    const { flow } = setup();
    await flow.checkForUpdate();
    downloadDelivers({ event: "Finished" });
    await Promise.all([flow.installUpdate(), flow.installUpdate()]);
    expect(transport.callsTo("plugin:updater|download_and_install")).toHaveLength(1);
  });
});

describe("dismissal and the navigation entry", () => {
  it("Later closes the dialog for three days and the next find keeps it closed", async () => {
    const { store, flow } = setup();
    await flow.checkForUpdate();
    flow.dismiss();
    expect(store.getState().updater).toMatchObject({ dialogOpen: false, dismissedUntil: NOW + DISMISS_MS });
    await flow.checkForUpdate();
    expect(store.getState().updater.dialogOpen).toBe(false);
  });

  it("opens the dialog for the held update and clears the error", async () => {
    const { store, flow } = setup();
    await flow.checkForUpdate();
    flow.dismiss();
    store.setState((d) => void (d.updater.errorMessage = "old"));
    await flow.openFromNavigation();
    expect(store.getState().updater).toMatchObject({ dialogOpen: true, errorMessage: null });
    expect(transport.callsTo("plugin:updater|check")).toHaveLength(1);
  });

  it("checks when no update is held", async () => {
    const { store, flow } = setup();
    await flow.openFromNavigation();
    expect(transport.callsTo("plugin:updater|check")).toHaveLength(1);
    expect(store.getState().updater.status).toBe("ready");
  });
});

describe("the periodic check", () => {
  it.each([
    ["an update", (): unknown => ({ ...RELEASE, rid: 9 }), "update", "ready"],
    ["no update", (): unknown => null, "default", "idle"],
    ["a failing check", (): unknown => { throw "Updater does not have any endpoints set."; }, "default", "error"],
  ] as const)("%s sets the tray icon to %s", async (_name, reply, variant, status) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    transport.replies.set("plugin:updater|check", reply);
    const { store, flow } = setup();
    await flow.periodicRun(true);
    expect(transport.callsTo("set_menu_icon")).toEqual([{ variant }]);
    expect(store.getState().updater.status).toBe(status);
  });

  it("the first run never opens the dialog, a later find after the dismissal does not either", async () => {
    const { store, flow } = setup();
    await flow.periodicRun(true);
    expect(store.getState().updater).toMatchObject({ status: "ready", dialogOpen: false, dismissedUntil: NOW + DISMISS_MS });
    await flow.periodicRun(false);
    expect(store.getState().updater.dialogOpen).toBe(false);
  });

  it("a later run opens the dialog once the dismissal is over", async () => {
    let now = NOW;
    const { store, flow } = setup({ now: () => now });
    await flow.periodicRun(true);
    now += DISMISS_MS + 1;
    await flow.periodicRun(false);
    expect(store.getState().updater.dialogOpen).toBe(true);
  });

  it("the tray's Install Update brings the window forward, then installs", async () => {
    const { store } = setup();
    downloadDelivers({ event: "Finished" });
    const stop = startUpdater(store, { ...defaultDeps, now: () => NOW });
    try {
      await vi.waitFor(() => expect(store.getState().updater.status).toBe("ready"));
      await vi.waitFor(() => expect(transport.listenerCount("tray-install-update")).toBe(1));
      transport.deliver("tray-install-update", null);
      await vi.waitFor(() => expect(transport.callsTo("plugin:process|restart")).toHaveLength(1));
      const order = transport.calls.map((c) => c.command);
      expect(order.indexOf("surface_main_window")).toBeLessThan(order.indexOf("plugin:updater|download_and_install"));
      expect(store.getState().updater.dialogOpen).toBe(true);
    } finally {
      stop();
    }
    await settle();
    expect(transport.listenerCount("tray-install-update")).toBe(0);
  });
});
