import { beforeEach, describe, expect, it } from "vitest";
import type { FakeTransport } from "../test/fake-transport";
import { withFakeTransport } from "../test/harness";
import { createAppStore, type AppStore } from "../state/store";
import { LOCAL_USER_ID } from "./convert";
import { preferencesFromReply } from "./preferences-repo";
import { applyPreferencesToSettings } from "../state/preferences-settings";
import { UserSync } from "../state/user-sync";
import { saveRemoteTargetDevice, saveTranscriptionMode, saveTranslationEnabled, saveTranslationTarget } from "../state/writers";

let native: FakeTransport;
let store: AppStore;
withFakeTransport((fresh) => (native = fresh));
beforeEach(() => {
  store = createAppStore({ persists: false });
});

const flush = () => new Promise((r) => setTimeout(r, 0));
const logs = () => native.callsTo("plugin:log|log").map((a) => a.message as string);

// A native preferences row whose saves can be held and released in order.
function nativePreferences(initial: Record<string, unknown> | null, options: { hold?: boolean } = {}) {
  const db = { row: initial, saves: [] as any[], holds: [] as (() => void)[] };
  native.replies.set("user_preferences_get", () => db.row);
  native.replies.set("user_preferences_set", ({ preferences }: any) => {
    db.saves.push(preferences);
    const finish = () => {
      db.row = preferences;
      return preferences;
    };
    if (!options.hold) return finish();
    return new Promise((resolve) => db.holds.push(() => resolve(finish())));
  });
  return db;
}

describe("applying preferences to the settings", () => {
  const applied = (reply: Record<string, unknown> | null) => {
    const s = createAppStore({ persists: false });
    s.setState((d) => applyPreferencesToSettings(d, reply ? preferencesFromReply(reply) : null));
    return s.getState().settings;
  };

  it.each([
    [null, { mode: "local", device: "cpu", modelSize: "tiny", gpuEnumerationEnabled: false, selectedApiKeyId: null }],
    [{ transcriptionMode: "api", transcriptionApiKeyId: "k1" }, { mode: "api", selectedApiKeyId: "k1" }],
    [{ transcriptionDevice: "gpu-1", gpuEnumerationEnabled: true }, { device: "gpu:1", gpuEnumerationEnabled: true }],
    [{ transcriptionDevice: "metal" }, { device: "cpu" }],
    [{ transcriptionDevice: " GPU " }, { device: "gpu" }],
    [{ transcriptionModelSize: "large-v3" }, { modelSize: "large-v3" }],
    [{ transcriptionModelSize: "" }, { modelSize: "tiny" }],
  ])("%j gives the transcription settings %j", (reply, expected) => expect(applied(reply).aiTranscription).toMatchObject(expected));

  it("fills post-processing and agent mode, and leaves the device lists alone", () => {
    const s = createAppStore({ persists: false });
    s.setState((d) => void (d.settings.aiTranscription.availableDevices = ["gpu:0"]));
    s.setState((d) =>
      applyPreferencesToSettings(
        d,
        preferencesFromReply({ postProcessingMode: "api", postProcessingApiKeyId: "p", agentMode: "openclaw", openclawToken: "t" }),
      ),
    );
    const { settings } = s.getState();
    expect(settings.aiPostProcessing).toEqual({ mode: "api", selectedApiKeyId: "p" });
    expect(settings.agentMode).toEqual({ mode: "openclaw", selectedApiKeyId: null, openclawGatewayUrl: null, openclawToken: "t" });
    expect(settings.aiTranscription.availableDevices).toEqual(["gpu:0"]);
  });

  it("a stored ollama post-processing mode shows as none", () => {
    expect(applied({ postProcessingMode: "ollama" }).aiPostProcessing.mode).toBe("none");
  });
});

describe("updatePreferences", () => {
  it("with an empty database saves the defaults with the change and fills the store", async () => {
    const db = nativePreferences(null);
    const sync = new UserSync(store);
    await sync.updatePreferences((p) => (p.transcriptionDevice = "gpu-2"));
    expect(native.callsTo("user_preferences_get")).toEqual([{ args: { userId: LOCAL_USER_ID } }]);
    expect(db.saves).toHaveLength(1);
    expect(db.saves[0]).toMatchObject({ userId: LOCAL_USER_ID, transcriptionMode: "local", postProcessingMode: "none", transcriptionDevice: "gpu-2" });
    const state = store.getState();
    expect(state.userPrefs?.transcriptionDevice).toBe("gpu-2");
    expect(state.settings.aiTranscription.device).toBe("gpu:2");
    expect(logs()).toEqual(expect.arrayContaining(["Saving user preferences (userId=local-user-id)", "User preferences saved successfully"]));
  });

  it("two quick changes both reach the database, the second built on the first", async () => {
    const db = nativePreferences({ userId: LOCAL_USER_ID }, { hold: true });
    const sync = new UserSync(store);
    const first = sync.updatePreferences((p) => (p.incognitoModeEnabled = true));
    const second = sync.updatePreferences((p) => (p.translationEnabled = true));
    await flush();
    expect(db.saves).toHaveLength(1);
    db.holds.shift()!();
    await first;
    await flush();
    db.holds.shift()!();
    await second;
    expect(db.row).toMatchObject({ incognitoModeEnabled: true, translationEnabled: true });
    expect(store.getState().userPrefs).toMatchObject({ incognitoModeEnabled: true, translationEnabled: true });
  });

  it("a failed save keeps the stored record, puts the settings back and shows the caller's text", async () => {
    nativePreferences({ userId: LOCAL_USER_ID, transcriptionMode: "local" });
    const sync = new UserSync(store);
    await sync.refresh().catch(() => undefined);
    const before = store.getState().userPrefs;
    native.replies.set("user_preferences_set", () => {
      throw "database is locked";
    });
    await expect(saveTranscriptionMode(store, "api")).rejects.toBe("database is locked");
    const state = store.getState();
    expect(state.userPrefs).toBe(before);
    expect(state.settings.aiTranscription.mode).toBe("local");
    expect([state.snackbarMode, state.snackbarMessage]).toEqual(["error", "Failed to save AI preferences. Please try again."]);
    expect(logs()).toContain("Failed to update user preferences: database is locked");
  });

  it("a failed read before the change saves nothing and shows the caller's text", async () => {
    native.replies.set("user_preferences_get", () => {
      throw "no such table: user_preferences";
    });
    native.replies.set("user_preferences_set", ({ preferences }) => preferences);
    await expect(saveTranslationTarget(store, "de")).rejects.toBe("no such table: user_preferences");
    expect(native.callsTo("user_preferences_set")).toHaveLength(0);
    expect(store.getState().snackbarMessage).toBe("Failed to save translation language. Please try again.");
    expect(logs()).toContain("Failed to load existing preferences before update: no such table: user_preferences");
    expect(logs().some((line) => line.startsWith("Failed to update user preferences"))).toBe(false);
  });

  it.each([
    [() => saveTranslationTarget(store, "off"), { translationTargetLanguage: null }],
    [() => saveTranslationTarget(store, " fr "), { translationTargetLanguage: "fr" }],
    [() => saveTranslationEnabled(store, true), { translationEnabled: true, translationTargetLanguage: "en" }],
    [() => saveRemoteTargetDevice(store, "dev-1"), { remoteTargetDeviceId: "dev-1", remoteOutputEnabled: true }],
    [() => saveRemoteTargetDevice(store, null), { remoteTargetDeviceId: null, remoteOutputEnabled: false }],
  ])("single-purpose writer %# saves %j", async (write, expected) => {
    const db = nativePreferences({ userId: LOCAL_USER_ID, remoteOutputEnabled: true });
    await write();
    expect(db.saves[0]).toMatchObject(expected);
  });
});

describe("refresh and preferences saves", () => {
  it("a refresh waits for a running preferences save", async () => {
    const db = nativePreferences({ userId: LOCAL_USER_ID }, { hold: true });
    native.replies.set("user_get_one", () => ({ id: LOCAL_USER_ID, name: "", onboarded: true }));
    const sync = new UserSync(store);
    const saving = sync.updatePreferences((p) => (p.incognitoModeEnabled = true));
    const refreshing = sync.refresh();
    await flush();
    expect(native.callsTo("user_get_one")).toHaveLength(0);
    db.holds.shift()!();
    await saving;
    await refreshing;
    expect(store.getState().userPrefs?.incognitoModeEnabled).toBe(true);
  });

  it("a refresh read that overlapped a newer save is dropped", async () => {
    const db = nativePreferences({ userId: LOCAL_USER_ID, translationEnabled: false });
    native.replies.set("user_get_one", () => ({ id: LOCAL_USER_ID, name: "", onboarded: true }));
    let answerRead!: () => void;
    native.replies.set("user_preferences_get", () => {
      const seen = db.row;
      return new Promise((resolve) => (answerRead = () => resolve(seen)));
    });
    const sync = new UserSync(store);
    store.setState((d) => void (d.userPrefs = preferencesFromReply({ userId: LOCAL_USER_ID })));
    const refreshing = sync.refresh();
    await flush();
    const saving = sync.updatePreferences((p) => (p.translationEnabled = true));
    await saving;
    answerRead();
    await refreshing;
    expect(store.getState().userPrefs?.translationEnabled).toBe(true);
  });

  it("a failed preferences read leaves the stored record untouched", async () => {
    native.replies.set("user_get_one", () => ({ id: LOCAL_USER_ID, name: "", onboarded: true }));
    native.replies.set("user_preferences_get", () => {
      throw "busy";
    });
    const kept = preferencesFromReply({ userId: LOCAL_USER_ID, transcriptionMode: "api" });
    store.setState((d) => void (d.userPrefs = kept));
    await new UserSync(store).refresh();
    expect(store.getState().userPrefs).toEqual(kept);
    // Logged while the record's write was in flight: it follows once that answered.
    await flush();
    expect(logs()).toContain("User refreshed (hasUser=true, hasPrefs=unavailable)");
  });
});
