import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Root } from "react-dom/client";
import { defaultLocalUser, defaultPreferences, LOCAL_USER_ID } from "../../data/user";
import { createAppStore, type AppStore, type DialogFlag } from "../../state/store";
import { renderWithStore, typeInto, withFakeTransport } from "../../test/harness";
import type { FakeTransport } from "../../test/fake-transport";
import { AppKeybindingsDialog, AudioDialog, MicrophoneDialog, MoreSettingsDialog } from ".";

let native: FakeTransport;
withFakeTransport((transport) => {
  native = transport;
  native.replies.set("user_preferences_set", ({ preferences }) => preferences);
  native.replies.set("user_set_one", ({ user }) => user);
  native.replies.set("list_microphones", () => [
    { label: "USB Mic", is_default: true, caution: false },
    { label: "Monitor of Speakers", is_default: false, caution: true },
  ]);
});

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

function storeWith(flag: DialogFlag, prefs: Partial<ReturnType<typeof defaultPreferences>> = {}): AppStore {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.settings[flag] = true;
    d.userPrefs = { ...defaultPreferences(), ...prefs };
    d.userById[LOCAL_USER_ID] = defaultLocalUser();
  });
  return store;
}

async function show(element: React.JSX.Element, store: AppStore) {
  root = (await renderWithStore(element, store)).root;
  await settle();
}

const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));
const page = () => document.body.textContent ?? "";
const button = (action: string) => document.querySelector<HTMLButtonElement>(`[data-action=${action}]`)!;
const testPanel = () => document.querySelector<HTMLElement>("[data-role=microphone-test]")!;
const click = async (element: HTMLElement) => {
  await act(async () => element.click());
  await settle();
};

// Opens the MUI select whose hidden input carries `label` and picks the
// option whose text starts with `option`.
async function choose(label: string, option: string) {
  const combobox = document.querySelector<HTMLElement>(`[role=combobox][aria-label="${label}"]`)!;
  await act(async () => combobox.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })));
  const item = [...document.querySelectorAll<HTMLElement>("[role=option]")].find((o) => o.textContent!.startsWith(option));
  if (!item) throw new Error(`no option ${option} in ${[...document.querySelectorAll("[role=option]")].map((o) => o.textContent)}`);
  await click(item);
}

const optionTexts = async (label: string) => {
  const combobox = document.querySelector<HTMLElement>(`[role=combobox][aria-label="${label}"]`)!;
  await act(async () => combobox.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })));
  const texts = [...document.querySelectorAll("[role=option]")].map((o) => o.textContent);
  await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
  return texts;
};

describe("MicrophoneDialog", () => {
  it("lists the devices with their chips and a saved unplugged one, and saves a new choice", async () => {
    const store = storeWith("microphoneDialogOpen", { preferredMicrophone: "Old Headset" });
    await show(<MicrophoneDialog />, store);
    expect(await optionTexts("Microphone")).toEqual([
      "AutomaticRecommended",
      "USB MicDefault",
      "Monitor of SpeakersCautionMay provide lower audio quality",
      "Old Headset (unavailable)Currently unavailable",
    ]);
    expect(button("save-microphone").disabled).toBe(true);

    await choose("Microphone", "USB Mic");
    expect(button("save-microphone").disabled).toBe(false);
    await click(button("save-microphone"));
    expect(native.callsTo("user_preferences_set").map((a) => a.preferences.preferredMicrophone)).toEqual(["USB Mic"]);
    expect(store.getState().userPrefs?.preferredMicrophone).toBe("USB Mic");
    expect(page()).toContain("Preference saved.");
    expect(button("save-microphone").disabled).toBe(true);

    await choose("Microphone", "Automatic");
    await click(button("save-microphone"));
    expect(native.callsTo("user_preferences_set")[1].preferences.preferredMicrophone).toBeNull();
  });

  it("shows a failed listing, lists again on refresh, and keeps a failed save inside the dialog", async () => {
    let fail = true;
    native.replies.set("list_microphones", () => {
      if (fail) throw "pulse gone";
      return [{ label: "USB Mic", is_default: true, caution: false }];
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const store = storeWith("microphoneDialogOpen");
    await show(<MicrophoneDialog />, store);
    expect(page()).toContain("Unable to fetch microphones. Please try again.");
    expect(console.error).toHaveBeenCalledWith("Failed to load microphones", "pulse gone");

    fail = false;
    await click(button("refresh-microphones"));
    expect(page()).not.toContain("Unable to fetch microphones");
    native.replies.set("user_preferences_set", () => {
      throw "disk full";
    });
    await choose("Microphone", "USB Mic");
    await click(button("save-microphone"));
    expect(document.querySelector("[data-dialog=microphone]")!.textContent).toContain(
      "Failed to save microphone preference. Please try again.",
    );
    expect(store.getState().userPrefs?.preferredMicrophone).toBeNull();
  });

  it("starts again from the saved choice when reopened", async () => {
    const store = storeWith("microphoneDialogOpen", { preferredMicrophone: "USB Mic" });
    await show(<MicrophoneDialog />, store);
    await choose("Microphone", "Monitor of Speakers");
    expect(button("save-microphone").disabled).toBe(false);
    await act(async () => store.setState((d) => void (d.settings.microphoneDialogOpen = false)));
    await act(async () => store.setState((d) => void (d.settings.microphoneDialogOpen = true)));
    await settle();
    expect(button("save-microphone").disabled).toBe(true);
  });
});

describe("microphone test", () => {
  beforeEach(() => {
    native.replies.set("start_recording", () => ({ sampleRate: 16000 }));
    native.replies.set("stop_recording", () => ({ samples: [0.1, -0.1, 0.2], sampleRate: 16000 }));
  });

  it("records the chosen microphone, draws the levels and offers a WAV preview", async () => {
    const store = storeWith("microphoneDialogOpen", { preferredMicrophone: "USB Mic" });
    await show(<MicrophoneDialog />, store);
    await click(button("record-test"));
    expect(native.callsTo("start_recording")).toEqual([{ args: { preferredMicrophone: "USB Mic" } }]);
    expect(testPanel().dataset.testState).toBe("recording");

    await act(async () => store.setState((d) => void (d.audioLevels = [0.5, 0.25])));
    const bars = [...document.querySelectorAll<HTMLElement>("[data-role=waveform] [data-level]")];
    expect(bars.map((b) => Number(b.dataset.level)).slice(0, 3)).toEqual([0.5, 0.25, 0]);

    await click(button("finish-test"));
    expect(testPanel().dataset.testState).toBe("idle");
    expect(testPanel().dataset.previewBytes).toBe(String(44 + 3 * 2));
    expect(store.getState().audioLevels).toEqual([]);
    expect(button("play-preview").textContent).toBe("Play");
  });

  it.each([
    ["no samples", () => ({ samples: [], sampleRate: 16000 }), "We didn't detect any audio. Try speaking while the test is running."],
    ["a rate of 0", () => ({ samples: [0.3], sampleRate: 0 }), "We didn't detect any audio. Try speaking while the test is running."],
    ["a failed stop", () => { throw "stream lost"; }, "Unable to stop microphone test. Please try again."],
  ])("with %s shows the notice and no preview", async (_, reply, notice) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    native.replies.set("stop_recording", reply);
    const store = storeWith("microphoneDialogOpen");
    await show(<MicrophoneDialog />, store);
    await click(button("record-test"));
    await click(button("finish-test"));
    expect(page()).toContain(notice);
    expect(document.querySelector("[data-action=play-preview]")).toBeNull();
    expect(button("record-test").disabled).toBe(false);
  });

  it("reports a failed start and goes back to idle", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    native.replies.set("start_recording", () => {
      throw "no input device";
    });
    await show(<MicrophoneDialog />, storeWith("microphoneDialogOpen"));
    await click(button("record-test"));
    expect(page()).toContain("Unable to start microphone test. Please try again.");
    expect(console.error).toHaveBeenCalledWith("Failed to start microphone test", "no input device");
    expect(button("record-test").disabled).toBe(false);
  });

  it("stops silently when a dictation starts, and refuses to start during one", async () => {
    const store = storeWith("microphoneDialogOpen");
    await show(<MicrophoneDialog />, store);
    await click(button("record-test"));
    // The dictation's first change: the stop goes out within the same update.
    act(() => store.setState((d) => void (d.activeRecordingMode = "dictate")));
    expect(native.callsTo("stop_recording")).toHaveLength(1);
    await settle();
    expect(testPanel().dataset.testState).toBe("idle");
    expect(testPanel().dataset.previewBytes).toBe("0");
    expect(page()).toContain("You cannot start a microphone test while a transcription is in progress.");
    expect(page()).not.toContain("We didn't detect");
    expect(button("record-test").disabled).toBe(true);
  });

  it("leaves a capture that was still starting to the dictation that took it over", async () => {
    let started!: () => void;
    native.replies.set("start_recording", () => new Promise((resolve) => (started = () => resolve({ sampleRate: 16000 }))));
    const store = storeWith("microphoneDialogOpen");
    await show(<MicrophoneDialog />, store);
    await click(button("record-test"));
    expect(testPanel().dataset.testState).toBe("starting");
    await act(async () => store.setState((d) => void (d.overlayPhase = "recording")));
    await act(async () => started());
    await settle();
    expect(native.callsTo("stop_recording")).toHaveLength(0);
    expect(testPanel().dataset.testState).toBe("idle");
  });

  it("stops silently when the dialog closes, also a capture still starting", async () => {
    let started!: () => void;
    native.replies.set("start_recording", () => new Promise((resolve) => (started = () => resolve({ sampleRate: 16000 }))));
    const store = storeWith("microphoneDialogOpen");
    await show(<MicrophoneDialog />, store);
    await click(button("record-test"));
    await act(async () => store.setState((d) => void (d.settings.microphoneDialogOpen = false)));
    await settle();
    expect(native.callsTo("stop_recording")).toHaveLength(0);
    await act(async () => started());
    await settle();
    expect(native.callsTo("stop_recording")).toHaveLength(1);
  });

  it("plays and pauses the preview and reports a failed playback", async () => {
    Object.assign(URL, { createObjectURL: vi.fn(() => "blob:preview"), revokeObjectURL: vi.fn() });
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: HTMLMediaElement) {
      this.dispatchEvent(new Event("pause"));
    });
    await show(<MicrophoneDialog />, storeWith("microphoneDialogOpen"));
    await click(button("record-test"));
    await click(button("finish-test"));
    await click(button("play-preview"));
    expect(button("play-preview").textContent).toBe("Pause");
    await click(button("play-preview"));
    expect(button("play-preview").textContent).toBe("Play");

    play.mockRejectedValue(new Error("NotSupportedError"));
    await click(button("play-preview"));
    expect(page()).toContain("Unable to play the recorded preview.");
    expect(button("play-preview").textContent).toBe("Play");
  });
});

describe("AudioDialog", () => {
  const slider = () => document.querySelector<HTMLInputElement>('input[type=range][aria-label="Dictation audio dim level"]')!;

  it("saves the chime on the user and every dim step clamped on the preferences", async () => {
    const store = storeWith("audioDialogOpen", { dictationAudioDim: 0.5 });
    await show(<AudioDialog />, store);
    expect(document.querySelector("[data-role=dim-label]")!.textContent).toBe("50%");
    await click(document.querySelector<HTMLElement>("[data-field=interaction-chime] input")!);
    expect(native.callsTo("user_set_one").map((a) => a.user.playInteractionChime)).toEqual([false]);

    await act(async () => typeInto(slider(), "0.35"));
    await settle();
    expect(native.callsTo("user_preferences_set").map((a) => a.preferences.dictationAudioDim)).toEqual([0.35]);
    expect(store.getState().userPrefs?.dictationAudioDim).toBe(0.35);
    expect(document.querySelector("[data-role=dim-label]")!.textContent).toBe("35%");
  });

  it("puts the slider back and shows the failure when the save fails", async () => {
    native.replies.set("user_preferences_set", () => {
      throw "disk full";
    });
    const store = storeWith("audioDialogOpen", { dictationAudioDim: 0.8 });
    await show(<AudioDialog />, store);
    await act(async () => typeInto(slider(), "0.2"));
    await settle();
    expect(store.getState().snackbarMessage).toBe("Failed to save audio dim preference. Please try again.");
    expect(document.querySelector("[data-role=dim-label]")!.textContent).toBe("80%");
  });
});

describe("MoreSettingsDialog", () => {
  const toggle = (field: string) => click(document.querySelector<HTMLElement>(`[data-field=${field}] input`)!);

  it("switching incognito off also switches its stats off, and hides that switch", async () => {
    const store = storeWith("moreSettingsDialogOpen");
    await show(<MoreSettingsDialog />, store);
    expect(document.querySelector("[data-field=incognito-stats]")).toBeNull();
    await toggle("incognito");
    await toggle("incognito-stats");
    expect(store.getState().userPrefs?.incognitoModeIncludeInStats).toBe(true);
    await toggle("incognito");
    const last = native.callsTo("user_preferences_set").at(-1).preferences;
    expect([last.incognitoModeEnabled, last.incognitoModeIncludeInStats]).toEqual([false, false]);
    expect(document.querySelector("[data-field=incognito-stats]")).toBeNull();
  });

  it("stores the inverse of the update switch, the pill visibility and the tone mode", async () => {
    const store = storeWith("moreSettingsDialogOpen");
    await show(<MoreSettingsDialog />, store);
    expect(document.querySelector<HTMLInputElement>("[data-field=show-updates] input")!.checked).toBe(true);
    await toggle("show-updates");
    expect(store.getState().userPrefs?.ignoreUpdateDialog).toBe(true);
    await choose("Dictation pill visibility", "Persistent");
    expect(store.getState().userPrefs?.dictationPillVisibility).toBe("persistent");
    await choose("Tone mode", "Manual");
    expect(native.callsTo("user_set_one").at(-1).user.stylingMode).toBe("manual");
  });

  it("keeps a switch on its stored value when the save fails", async () => {
    native.replies.set("user_preferences_set", () => {
      throw "disk full";
    });
    const store = storeWith("moreSettingsDialogOpen");
    await show(<MoreSettingsDialog />, store);
    await toggle("incognito");
    expect(document.querySelector<HTMLInputElement>("[data-field=incognito] input")!.checked).toBe(false);
    expect(store.getState().snackbarMessage).toBe("Failed to save incognito mode preference. Please try again.");
  });
});

describe("AppKeybindingsDialog", () => {
  const target = (id: string, name: string, pasteKeybind: string | null = null) => ({
    id, name, createdAt: "2026-01-01T00:00:00Z", toneId: "tone-1", iconPath: null, pasteKeybind,
  });

  it("says so when no application is registered", async () => {
    await show(<AppKeybindingsDialog />, storeWith("appKeybindingsDialogOpen"));
    expect(page()).toContain("No apps registered yet. Start dictating in an app and it will appear here.");
  });

  it("lists the applications by name and stores Ctrl+V as no binding", async () => {
    native.replies.set("app_target_upsert", ({ args }) => ({ ...args, createdAt: "2026-01-01T00:00:00Z" }));
    const store = storeWith("appKeybindingsDialogOpen");
    store.setState((d) => {
      d.appTargetById = { kitty: target("kitty", "kitty"), firefox: target("firefox", "Firefox", "ctrl+shift+v") };
    });
    await show(<AppKeybindingsDialog />, store);
    const rows = [...document.querySelectorAll<HTMLElement>("[data-app-target]")];
    expect(rows.map((r) => r.dataset.appTarget)).toEqual(["firefox", "kitty"]);
    expect(rows[0].textContent).toContain("Terminal (Ctrl+Shift+V)");

    const combobox = rows[1].querySelector<HTMLElement>("[role=combobox]")!;
    expect(combobox.getAttribute("aria-label")).toBe("Paste keybind");
    await act(async () => combobox.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })));
    await click([...document.querySelectorAll<HTMLElement>("[role=option]")].find((o) => o.textContent === "Terminal (Ctrl+Shift+V)")!);
    expect(native.callsTo("app_target_upsert")[0].args).toEqual({
      id: "kitty", name: "kitty", toneId: "tone-1", iconPath: null, pasteKeybind: "ctrl+shift+v",
    });
    expect(store.getState().appTargetById.kitty.pasteKeybind).toBe("ctrl+shift+v");

    const first = document.querySelector<HTMLElement>("[data-app-target=firefox] [role=combobox]")!;
    await act(async () => first.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })));
    await click([...document.querySelectorAll<HTMLElement>("[role=option]")].find((o) => o.textContent === "Default (Ctrl+V)")!);
    expect(native.callsTo("app_target_upsert")[1].args.pasteKeybind).toBeNull();
    expect(store.getState().appTargetById.firefox.pasteKeybind).toBeNull();
  });
});
