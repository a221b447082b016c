import { describe, expect, it } from "vitest";
import type { FakeTransport } from "../test/fake-transport";
import { withFakeTransport } from "../test/harness";
import { createAppStore } from "./store";
import {
  LOCAL_USER_ID,
  defaultPreferences,
  normaliseDevice,
  preferencesFromReply,
  preferencesToWritten,
  userFromReply,
  userToWritten,
} from "../data/user";
import { UserSync } from "./user-sync";

let native: FakeTransport;
withFakeTransport((fresh) => (native = fresh));

describe("user conversions", () => {
  it("fills defaults on reading and writes every field back", () => {
    const user = userFromReply({ id: LOCAL_USER_ID, name: "Ana", bio: "", onboarded: true, activeToneIds: '["a","b"]' });
    expect(user).toMatchObject({
      bio: null,
      company: null,
      wordsTotal: 0,
      playInteractionChime: true,
      hasFinishedTutorial: false,
      activeToneIds: ["a", "b"],
    });
    expect(user).not.toHaveProperty("streak");
    const written = userToWritten({ ...user, id: "other" });
    expect(written).toMatchObject({ id: LOCAL_USER_ID, bio: "", activeToneIds: '["a","b"]', streak: null });
    expect(userFromReply(written)).toEqual(user);
  });

  it("reads unreadable tone ids as none", () => {
    expect(userFromReply({ activeToneIds: "{broken" }).activeToneIds).toBeNull();
  });
});

describe("preference conversions", () => {
  it.each([
    [{ postProcessingMode: "ollama" }, "postProcessingMode", "none"],
    [{}, "postProcessingMode", null],
    [{ postProcessingMode: "api" }, "postProcessingMode", "api"],
    [{ dictationPillVisibility: "always" }, "dictationPillVisibility", "while_active"],
    [{ dictationPillVisibility: "persistent" }, "dictationPillVisibility", "persistent"],
    [{}, "dictationAudioDim", 1],
    [{ dictationAudioDim: 0.25 }, "dictationAudioDim", 0.25],
    [{}, "remoteReceiverAutoStart", false],
    [{ userId: "someone" }, "userId", LOCAL_USER_ID],
  ])("%j reads %s as %j", (reply, field, expected) =>
    expect(preferencesFromReply(reply)[field as keyof ReturnType<typeof defaultPreferences>]).toEqual(expected),
  );

  it("writes every field, with the fixed values of the fields the interface does not manage", () => {
    const written = preferencesToWritten(defaultPreferences());
    expect(written).toMatchObject({
      userId: LOCAL_USER_ID,
      transcriptionMode: "local",
      postProcessingMode: "none",
      dictationPillVisibility: "while_active",
      dictationAudioDim: 1,
      languageSwitchEnabled: false,
      secondaryDictationLanguage: null,
      activeDictationLanguage: "primary",
      useNewBackend: true,
    });
    expect(written).not.toHaveProperty("additionalDictationLanguages");
    expect(Object.values(written)).not.toContain(undefined);
    expect(Object.keys(written)).toHaveLength(35);
  });

  it.each([
    ["gpu-1", "gpu:1"],
    [" CPU ", "cpu"],
    ["metal", "cpu"],
    [null, "cpu"],
    ["gpu:2", "gpu:2"],
    ["gpu-x", "cpu"],
  ])("device %j is shown as %s", (stored, shown) => expect(normaliseDevice(stored)).toBe(shown));
});

// A native user table with controllable save completion.
function nativeUsers(initial: Record<string, unknown> | null) {
  const db = { user: initial, saves: [] as any[], holds: [] as (() => void)[] };
  native.replies.set("user_get_one", () => db.user);
  native.replies.set("user_preferences_get", () => null);
  native.replies.set("user_set_one", ({ user }: any) => {
    db.saves.push(user);
    return new Promise((resolve) => {
      const finish = () => {
        db.user = user;
        resolve(user);
      };
      db.holds.push(finish);
    });
  });
  return db;
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("user saves and refresh", () => {
  it("an empty database gets the default local user, saved once", async () => {
    const db = nativeUsers(null);
    const store = createAppStore({ persists: false });
    const sync = new UserSync(store);
    const refreshing = sync.refresh();
    await flush();
    db.holds.shift()!();
    await refreshing;
    expect(db.saves).toHaveLength(1);
    expect(db.saves[0]).toMatchObject({ id: LOCAL_USER_ID, onboarded: true, hasFinishedTutorial: true });
    expect(store.getState().userById[LOCAL_USER_ID].onboarded).toBe(true);
    expect(store.getState().userPrefs).toBeNull();
  });

  it("saves run in order so the newest change is the one stored", async () => {
    const db = nativeUsers({ id: LOCAL_USER_ID, name: "", onboarded: true });
    const store = createAppStore({ persists: false });
    const sync = new UserSync(store);
    const first = sync.updateUser((u) => (u.name = "first"), "fail");
    const second = sync.updateUser((u) => (u.name = "second"), "fail");
    await flush();
    expect(db.saves.map((u) => u.name)).toEqual(["first"]);
    db.holds.shift()!();
    await first;
    await flush();
    db.holds.shift()!();
    await second;
    expect((db.user as any).name).toBe("second");
  });

  it("a refresh waits for a running save and drops a read that overlapped a later save", async () => {
    const db = nativeUsers({ id: LOCAL_USER_ID, name: "old", onboarded: true });
    const store = createAppStore({ persists: false });
    const sync = new UserSync(store);
    const saving = sync.updateUser((u) => (u.name = "saved"), "fail");
    const refreshing = sync.refresh();
    await flush();
    expect(native.callsTo("user_get_one")).toHaveLength(0);
    db.holds.shift()!();
    await saving;
    let answerRead!: () => void;
    native.replies.set("user_get_one", () => new Promise((resolve) => (answerRead = () => resolve(db.user))));
    await flush();
    expect(native.callsTo("user_get_one")).toHaveLength(1);
    // the refresh read is under way; a newer change starts before it answers
    const newer = sync.updateUser((u) => (u.name = "newer"), "fail");
    answerRead();
    await refreshing;
    expect(store.getState().userById[LOCAL_USER_ID].name).toBe("newer");
    await flush();
    db.holds.shift()!();
    await newer;
  });

  it("a failed save puts the previous user back and shows the caller's text", async () => {
    native.replies.set("user_set_one", () => {
      throw "disk is read-only";
    });
    const store = createAppStore({ persists: false });
    store.setState((d) => {
      d.userById[LOCAL_USER_ID] = userFromReply({ id: LOCAL_USER_ID, name: "kept", onboarded: true });
    });
    await expect(
      new UserSync(store).updateUser((u) => (u.name = "lost"), "Failed to save preferred language. Please try again."),
    ).rejects.toBe("disk is read-only");
    const state = store.getState();
    expect(state.userById[LOCAL_USER_ID].name).toBe("kept");
    expect([state.snackbarMode, state.snackbarMessage]).toEqual([
      "error",
      "Failed to save preferred language. Please try again.",
    ]);
  });
});
