import { afterEach, describe, expect, it, vi } from "vitest";
import type { FakeTransport } from "../test/fake-transport";
import { withFakeTransport } from "../test/harness";
import { createAppStore } from "../state/store";
import { parseEnterpriseText, startEnterpriseWatch } from "./enterprise";
import { installSettingsShortcut, isSettingsShortcut } from "./shortcuts";
import { startMainWindow } from "./start";
import { surfaceMainWindow, takeSurfaceOnLaunch } from "../core/surface";
import { readTitleBarColors, syncTitleBar } from "./title-bar";
import { describeRouteError } from "./RouteError";

let native: FakeTransport;
withFakeTransport((fresh) => (native = fresh));
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("settings shortcut", () => {
  it.each([
    ["linux", key(",", { ctrlKey: true }), true],
    ["linux", key(",", { metaKey: true }), false],
    ["linux", key(",", { ctrlKey: true, shiftKey: true }), false],
    ["linux", key(".", { ctrlKey: true }), false],
    ["linux", key(","), false],
    ["darwin", key(",", { metaKey: true }), true],
    ["darwin", key(",", { ctrlKey: true }), false],
  ] as const)("on %s %j opens settings: %s", (platform, event, expected) =>
    expect(isSettingsShortcut(event, platform)).toBe(expected),
  );

  it.each([
    ["/dashboard", ["/dashboard/settings"]],
    ["/dashboard/transcription", ["/dashboard/settings"]],
    ["/dashboard/settings", []],
    ["/dashboard/settingsx", ["/dashboard/settings"]],
  ])("Ctrl+Comma on %s navigates to %j", (path, expected) => {
    const target = new EventTarget() as unknown as Window;
    const navigated: string[] = [];
    const stop = installSettingsShortcut(target, "linux", () => path, (to) => navigated.push(to));
    target.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true }));
    stop();
    target.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true }));
    expect(navigated).toEqual(expected);
  });
});

describe("main window helpers", () => {
  it.each([
    ["1", true],
    ['"1"', true],
    ["0", false],
    [null, false],
  ])("the surface-on-launch flag %s surfaces: %s and is consumed", (stored, expected) => {
    if (stored !== null) localStorage.setItem("lorvo:surface-main-window-on-launch", stored);
    const read = (k: string) => localStorage.getItem(k);
    expect(takeSurfaceOnLaunch(read, (k) => localStorage.removeItem(k))).toBe(expected);
    expect(localStorage.getItem("lorvo:surface-main-window-on-launch")).toBeNull();
  });

  it("requests to surface the window while one is in flight share it", async () => {
    let finish: () => void = () => undefined;
    const call = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const first = surfaceMainWindow(call);
    const second = surfaceMainWindow(call);
    expect(call).toHaveBeenCalledTimes(1);
    finish();
    await Promise.all([first, second]);
    await surfaceMainWindow(() => Promise.resolve());
    expect(call).toHaveBeenCalledTimes(1);
  });

  it("syncs the title bar only when all three palette properties are set", () => {
    const values: Record<string, string> = { "--app-palette-level0": " #121212", "--app-palette-text-primary": "#fff" };
    expect(readTitleBarColors((p) => values[p] ?? "")).toBeNull();
    values["--app-palette-level2"] = "rgba(255, 255, 255, 0.12)";
    const calls: [string, unknown][] = [];
    syncTitleBar("ember", (p) => values[p] ?? "", (command, args) => {
      calls.push([command, args]);
      return Promise.reject("not on this platform");
    });
    expect(calls).toEqual([
      ["set_titlebar_colors", { caption: "#121212", text: "#fff", border: "rgba(255, 255, 255, 0.12)" }],
      ["set_window_icon", { theme: "ember" }],
    ]);
  });

  it.each([
    [{ status: 404, statusText: "Not Found", internal: true, data: "" }, { kind: "missing" }],
    [new Error("boom"), { kind: "other", message: "boom" }],
  ])("route error %j is shown as %j", (error, view) => {
    expect(describeRouteError(error)).toEqual(view);
  });

  it.each([
    ['{"gatewayUrl":"https://sso.example"}', { gatewayUrl: "https://sso.example" }],
    ["not json", null],
    [null, null],
  ])("the enterprise text %s parses to %j", (text, parsed) => expect(parseEnterpriseText(text)).toEqual(parsed));
});

describe("main window start-up", () => {
  function replyAll(enterprise: () => unknown) {
    native.replies.set("get_hotkey_strategy", () => "listener");
    native.replies.set("supports_app_detection", () => true);
    native.replies.set("supports_paste_keybinds", () => false);
    native.replies.set("user_get_one", () => ({ id: "local-user-id", name: "Ana", onboarded: true }));
    native.replies.set("user_preferences_get", () => null);
    native.replies.set("plugin:event|emit_to", () => null);
    native.replies.set("read_enterprise_target", enterprise);
  }

  it("opens the gate once the user is loaded and the enterprise file was read, found or not", async () => {
    let readEnterprise: (reply: unknown) => void = () => undefined;
    replyAll(() => new Promise((resolve) => (readEnterprise = resolve)));
    const store = createAppStore({ persists: false });
    const stop = startMainWindow(store);
    await vi.waitFor(() => expect(store.getState().userById["local-user-id"]?.name).toBe("Ana"));
    expect(store.getState().initialized).toBe(false);
    readEnterprise(["/home/u/.config/com.lorvo.desktop/enterprise.json", null]);
    await vi.waitFor(() => expect(store.getState().initialized).toBe(true));
    expect(store.getState()).toMatchObject({ hotkeyStrategy: "listener", supportsPasteKeybinds: false });
    stop();
  });

  it("a failed enterprise read still opens the gate", async () => {
    replyAll(() => {
      throw "permission denied";
    });
    const store = createAppStore({ persists: false });
    const stop = startMainWindow(store);
    await vi.waitFor(() => expect(store.getState().initialized).toBe(true));
    stop();
  });

  it("refreshes the user every 15 minutes and reads the enterprise file only when it changes", async () => {
    vi.useFakeTimers();
    replyAll(() => ["/x/enterprise.json", null]);
    const store = createAppStore({ persists: false });
    const stop = startMainWindow(store);
    await vi.advanceTimersByTimeAsync(100);
    expect(native.callsTo("user_get_one")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(15 * 60_000);
    expect(native.callsTo("user_get_one")).toHaveLength(2);
    expect(native.callsTo("read_enterprise_target")).toHaveLength(1);
    native.deliver("enterprise_target_changed", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.callsTo("read_enterprise_target")).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(15 * 60_000);
    expect(native.callsTo("user_get_one")).toHaveLength(2);
  });

  it("answers overlay_ready with the full mirror to that overlay", async () => {
    replyAll(() => ["/x/enterprise.json", null]);
    const store = createAppStore({ persists: false });
    const stop = startMainWindow(store);
    await vi.waitFor(() => expect(store.getState().initialized).toBe(true));
    const handlers = (native as unknown as { handlers: Map<string, Map<number, (m: unknown) => void>> }).handlers;
    handlers.get("overlay_ready")!.forEach((h) => h({ event: "overlay_ready", id: 1, payload: { windowLabel: "toast-overlay" } }));
    handlers.get("overlay_ready")!.forEach((h) => h({ event: "overlay_ready", id: 1, payload: { windowLabel: "main" } }));
    await vi.waitFor(() =>
      expect(native.callsTo("plugin:event|emit_to").filter((c) => c.target === "toast-overlay" && "userById" in c.payload).length).toBeGreaterThan(0),
    );
    expect(native.callsTo("plugin:event|emit_to").some((c) => c.target === "main")).toBe(false);
    stop();
  });

  it("loads the assistant's tools and opens its settings from the toast's Fix button", async () => {
    replyAll(() => ["/x/enterprise.json", null]);
    native.replies.set("surface_main_window", () => null);
    const store = createAppStore({ persists: false });
    const stop = startMainWindow(store);
    await vi.waitFor(() => expect(store.getState().initialized).toBe(true));
    expect(Object.keys(store.getState().toolInfoById)).toEqual(["paste", "get_accessibility_info", "end_conversation"]);
    native.deliver("toast-action", { action: "open_agent_settings" });
    expect(store.getState().settings.agentModeDialogOpen).toBe(true);
    stop();
  });
});

describe("the enterprise watch", () => {
  // A file whose reads finish when told, and a change signal sent by hand.
  function watched(texts: (string | null)[]) {
    const reads: ((reply: [string, string | null]) => void)[] = [];
    let changed: () => void = () => undefined;
    let unlistened = false;
    const first = vi.fn();
    const watch = startEnterpriseWatch(first, {
      read: () => new Promise((resolve) => reads.push(resolve)),
      onChange: async (handler) => {
        changed = handler;
        return () => void (unlistened = true);
      },
    });
    const finish = async () => {
      reads.shift()!(["/p", texts.shift() ?? null]);
      await vi.waitFor(() => undefined);
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    return { watch, first, reads, finish, change: () => changed(), unlistened: () => unlistened };
  }

  it("reads once at start, reports that first read once and reads again on each change", async () => {
    const file = watched(['{"a":1}', "not json", '{"a":2}']);
    await vi.waitFor(() => expect(file.reads).toHaveLength(1));
    await file.finish();
    expect(file.first).toHaveBeenCalledTimes(1);
    expect(file.watch.latest()).toEqual({ a: 1 });
    file.change();
    expect(file.reads).toHaveLength(1);
    await file.finish();
    expect(file.watch.latest()).toEqual({ a: 1 });
    file.change();
    await file.finish();
    expect(file.watch.latest()).toEqual({ a: 2 });
    expect(file.first).toHaveBeenCalledTimes(1);
    file.watch.stop();
    await vi.waitFor(() => expect(file.unlistened()).toBe(true));
  });

  it("changes during a read make one more read after it, and none after stop", async () => {
    const file = watched(['{"a":1}', '{"a":3}']);
    await vi.waitFor(() => expect(file.reads).toHaveLength(1));
    file.change();
    file.change();
    file.change();
    expect(file.reads).toHaveLength(1);
    await file.finish();
    expect(file.reads).toHaveLength(1);
    await file.finish();
    expect(file.watch.latest()).toEqual({ a: 3 });
    expect(file.reads).toHaveLength(0);
    file.watch.stop();
    file.change();
    expect(file.reads).toHaveLength(0);
  });
});
