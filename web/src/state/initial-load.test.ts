import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeTransport } from "../test/fake-transport";
import { withFakeTransport } from "../test/harness";
import { createAppStore, type AppStore } from "./store";
import { LOCAL_USER_ID } from "../data/convert";
import { loadApiKeys, loadInitialData, startUserRefresh } from "./initial-load";

let native: FakeTransport;
let store: AppStore;
withFakeTransport((fresh) => (native = fresh));
beforeEach(() => {
  store = createAppStore({ persists: false });
});
afterEach(() => {
  vi.useRealTimers();
});

const logs = () => native.callsTo("plugin:log|log").map((a) => a.message as string);
const commands = () => native.calls.map((c) => c.command).filter((c) => !c.startsWith("plugin:"));

// A native side with one row of everything.
function nativeData(overrides: Record<string, (args: any) => unknown> = {}) {
  const replies: Record<string, (args: any) => unknown> = {
    user_get_one: () => ({ id: LOCAL_USER_ID, name: "Ana", onboarded: true, hasMigratedPreferredMicrophone: true }),
    user_set_one: ({ user }) => user,
    user_preferences_get: () => ({ userId: LOCAL_USER_ID, transcriptionMode: "api", transcriptionDevice: "gpu-0" }),
    user_preferences_set: ({ preferences }) => preferences,
    hotkey_list: () => [
      { id: "h2", actionName: "dictate", keys: ["ControlLeft", "Space"] },
      { id: "h1", actionName: "open-chat", keys: ["AltLeft"] },
    ],
    api_key_list: () => [
      { id: "old", name: "a", provider: "groq", createdAt: 1000, keyFull: "gsk_1" },
      { id: "new", name: "b", provider: "openai", createdAt: 5000, keyFull: "sk_2" },
    ],
    term_list: () => [
      { id: "t-old", createdAt: 1, sourceValue: "a" },
      { id: "t-new", createdAt: 9, sourceValue: "b" },
    ],
    tone_list: () => [{ id: "mine", name: "Mine", promptTemplate: "p", createdAt: 3, sortOrder: 0 }],
    app_target_list: () => [{ id: "org_gnome_gedit", name: "Text Editor", createdAt: "2024-01-01T00:00:00Z", iconPath: null }],
    paired_remote_device_list: () => [],
    remote_receiver_status: () => ({ enabled: false, deviceId: "me" }),
    ...overrides,
  };
  for (const [name, reply] of Object.entries(replies)) native.replies.set(name, reply);
}

describe("loadInitialData", () => {
  it("fills the store from a full database", async () => {
    nativeData();
    await loadInitialData(store, {});
    const state = store.getState();
    expect(state.userById[LOCAL_USER_ID].name).toBe("Ana");
    expect(state.userPrefs?.transcriptionMode).toBe("api");
    expect(state.settings.aiTranscription).toMatchObject({ mode: "api", device: "gpu:0" });
    expect(state.settings.hotkeyIds).toEqual(["h2", "h1"]);
    expect(state.hotkeyById.h1.keys).toEqual(["AltLeft"]);
    expect(state.settings.apiKeys).toEqual(["new", "old"]);
    expect(state.apiKeyById.old.createdAt).toBe("1970-01-01T00:00:01.000Z");
    expect(state.dictionary.termIds).toEqual(["t-new", "t-old"]);
    expect(Object.keys(state.toneById)).toEqual(["mine"]);
    expect(state.appTargetById.org_gnome_gedit.name).toBe("Text Editor");
    expect(state.remoteReceiverStatus?.deviceId).toBe("me");
    expect([state.settings.hotkeysStatus, state.settings.apiKeysStatus, state.dictionary.status]).toEqual(["success", "success", "success"]);
    expect(logs()).toEqual(expect.arrayContaining(["Loading user data (userId=none)", "Initial data load complete"]));
  });

  it("reads the user and preferences before the lists", async () => {
    nativeData();
    await loadInitialData(store, {});
    const order = commands();
    const lists = ["hotkey_list", "api_key_list", "term_list", "tone_list", "app_target_list"].map((c) => order.indexOf(c));
    expect(Math.min(...lists)).toBeGreaterThan(order.indexOf("user_get_one"));
    expect(Math.min(...lists)).toBeGreaterThan(order.indexOf("user_preferences_get"));
  });

  it("an empty database creates the default local user and leaves the preferences unset", async () => {
    nativeData({
      user_get_one: () => null,
      user_preferences_get: () => null,
      hotkey_list: () => [],
      api_key_list: () => [],
      term_list: () => [],
      tone_list: () => [],
      app_target_list: () => [],
    });
    await loadInitialData(store, {});
    expect(native.callsTo("user_set_one")[0].user).toMatchObject({ id: LOCAL_USER_ID, onboarded: true });
    expect(store.getState().userPrefs).toBeNull();
    expect(native.callsTo("user_preferences_set")).toHaveLength(0);
    expect(store.getState().settings.aiTranscription.mode).toBe("local");
  });

  it("failing steps are reported and do not stop the others", async () => {
    const fail = (text: string) => () => {
      throw text;
    };
    nativeData({ hotkey_list: fail("bad keys text"), term_list: fail("disk I/O error"), user_preferences_get: fail("busy") });
    const synced = vi.fn();
    await loadInitialData(store, { syncHotkeyCombos: synced });
    const state = store.getState();
    expect(state.settings.hotkeysStatus).toBe("error");
    expect(state.dictionary.status).toBe("error");
    expect(synced).not.toHaveBeenCalled();
    expect(state.settings.apiKeys).toEqual(["new", "old"]);
    expect(state.userById[LOCAL_USER_ID].name).toBe("Ana");
    expect(state.userPrefs).toBeNull();
    expect(state.snackbarMessage).toBe("Failed to load hotkeys. Please try again.");
    expect(logs()).toContain("Initial data load complete");
  });

  it("hands the loaded hotkeys to the keyboard listener hook", async () => {
    nativeData();
    const seen: string[][] = [];
    await loadInitialData(store, { syncHotkeyCombos: (s) => void seen.push(s.getState().settings.hotkeyIds) });
    expect(seen).toEqual([["h2", "h1"]]);
  });

  it("clears icons whose files are gone and keeps the others", async () => {
    nativeData({
      app_target_list: () => [
        { id: "a", name: "A", createdAt: "x", iconPath: "unknown-user/app-icons/a.png" },
        { id: "b", name: "B", createdAt: "x", iconPath: "unknown-user/app-icons/b.png" },
        { id: "c", name: "C", createdAt: "x", iconPath: null },
      ],
      storage_exists_many: ({ paths }) => paths.map((p: string) => p.endsWith("a.png")),
      app_target_upsert: ({ args }) => ({ ...args, createdAt: "x" }),
    });
    await loadInitialData(store, {});
    expect(native.callsTo("storage_exists_many")).toEqual([{ paths: ["unknown-user/app-icons/a.png", "unknown-user/app-icons/b.png"] }]);
    expect(native.callsTo("app_target_upsert")).toEqual([{ args: { id: "b", name: "B", toneId: null, iconPath: null, pasteKeybind: null } }]);
    const targets = store.getState().appTargetById;
    expect([targets.a.iconPath, targets.b.iconPath, targets.c.iconPath]).toEqual(["unknown-user/app-icons/a.png", null, null]);
    expect(logs()).toContain("Clearing 1 app icon(s) missing from disk");
  });

  it("copies the old microphone choice into the preferences once, then marks the user", async () => {
    nativeData({ user_get_one: () => ({ id: LOCAL_USER_ID, name: "", onboarded: true, preferredMicrophone: "USB Mic" }) });
    await loadInitialData(store, {});
    expect(native.callsTo("user_preferences_set")[0].preferences.preferredMicrophone).toBe("USB Mic");
    expect(native.callsTo("user_set_one").at(-1).user.hasMigratedPreferredMicrophone).toBe(true);
  });

  it("does not mark the microphone as migrated when the copy failed", async () => {
    nativeData({
      user_get_one: () => ({ id: LOCAL_USER_ID, name: "", onboarded: true, preferredMicrophone: "USB Mic" }),
      user_preferences_set: () => {
        throw "database is locked";
      },
    });
    await loadInitialData(store, {});
    expect(native.callsTo("user_set_one")).toHaveLength(0);
    expect(store.getState().snackbarMessage).toBe("Failed to migrate microphone preference.");
  });

  it("clears a remote target that is no longer paired and starts a receiver set to start by itself", async () => {
    nativeData({
      user_preferences_get: () => ({
        userId: LOCAL_USER_ID,
        remoteTargetDeviceId: "gone",
        remoteOutputEnabled: true,
        remoteReceiverAutoStart: true,
        remoteReceiverPort: 40111,
      }),
      remote_receiver_start: ({ args }) => ({ enabled: true, port: args.port }),
    });
    await loadInitialData(store, {});
    expect(native.callsTo("user_preferences_set")[0].preferences).toMatchObject({ remoteTargetDeviceId: null, remoteOutputEnabled: false });
    expect(native.callsTo("remote_receiver_start")).toEqual([{ args: { port: 40111 } }]);
    expect(store.getState().remoteReceiverStatus).toMatchObject({ enabled: true, port: 40111 });
  });
});

describe("API key loads", () => {
  it("are skipped once a load succeeded and retried after a failure", async () => {
    let fail = true;
    native.replies.set("api_key_list", () => {
      if (fail) throw "locked";
      return [];
    });
    await loadApiKeys(store);
    expect(store.getState().settings.apiKeysStatus).toBe("error");
    expect(store.getState().snackbarMessage).toBe("Failed to load API keys. Please try again.");
    fail = false;
    await loadApiKeys(store);
    await loadApiKeys(store);
    expect(native.callsTo("api_key_list")).toHaveLength(2);
    expect(store.getState().settings.apiKeysStatus).toBe("success");
  });
});

describe("the periodic user refresh", () => {
  it("runs every 15 minutes and stops when asked", async () => {
    vi.useFakeTimers();
    nativeData();
    const stop = startUserRefresh(store);
    await vi.advanceTimersByTimeAsync(15 * 60 * 1000);
    expect(native.callsTo("user_get_one")).toHaveLength(1);
    stop();
    await vi.advanceTimersByTimeAsync(30 * 60 * 1000);
    expect(native.callsTo("user_get_one")).toHaveLength(1);
  });
});
