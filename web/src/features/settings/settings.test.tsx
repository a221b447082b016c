import { act, type ReactNode } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { setTransport } from "../../bridge";
import type { FakeTransport } from "../../test/fake-transport";
import { renderWithStore as renderView, typeInto, withFakeTransport } from "../../test/harness";
import { createAppStore, type AppStore } from "../../state/store";
import { defaultLocalUser } from "../../data/user";
import { canSaveProfileName, isClearPhrase } from "./decisions";
import { readAutoLaunch, setAutoLaunch } from "./autostart";
import { SettingsPage } from "./SettingsPage";
import { TranscriptionPage } from "./TranscriptionPage";
import { ClearLocalDataDialog } from "./ClearLocalDataDialog";
import { ProfileDialog } from "./ProfileDialog";

let native: FakeTransport;
withFakeTransport((fresh) => (native = fresh));

// Every view rendered by a test is unmounted after it, portals included.
const mounted: Root[] = [];
async function renderWithStore(view: ReactNode, store: AppStore) {
  const rendered = await renderView(view, store);
  mounted.push(rendered.root);
  return rendered;
}
afterEach(() => {
  mounted.splice(0).forEach((root) => act(() => root.unmount()));
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

const button = (selector: string) => document.querySelector<HTMLButtonElement>(selector)!;
const click = (element: HTMLElement) => act(async () => element.click());

describe("decisions", () => {
  it.each([
    ["clear", true],
    ["  Clear ", true],
    ["CLEAR", true],
    ["clear data", false],
    ["clea", false],
    ["", false],
  ])("the confirmation %j matches: %s", (text, expected) => expect(isClearPhrase(text)).toBe(expected));

  it.each([
    ["Bo", "Ana", false, true],
    ["  Bo ", "Ana", false, true],
    ["Ana ", "Ana", false, false],
    ["Ana", " Ana ", false, false],
    ["   ", "Ana", false, false],
    ["Bo", "Ana", true, false],
    ["Bo", null, false, false],
    ["Bo", "", false, true],
  ] as const)("saving %j over %j (saving %s) is allowed: %s", (draft, current, saving, expected) =>
    expect(canSaveProfileName(draft, current, saving)).toBe(expected),
  );
});

describe("start on system startup", () => {
  it("enables the entry through the plugin and keeps the switch on", async () => {
    native.replies.set("plugin:autostart|enable", () => null);
    const store = createAppStore({ persists: false });
    const done = setAutoLaunch(store, true);
    expect(store.getState().settings).toMatchObject({ autoLaunchEnabled: true, autoLaunchStatus: "loading" });
    await setAutoLaunch(store, false);
    await done;
    expect(store.getState().settings).toMatchObject({ autoLaunchEnabled: true, autoLaunchStatus: "success" });
    expect(native.calls.map((c) => c.command).filter((c) => c.startsWith("plugin:autostart"))).toEqual(["plugin:autostart|enable"]);
  });

  it("a failed change puts the previous state back and says so", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    native.replies.set("plugin:autostart|disable", () => {
      throw "read-only file system";
    });
    const store = createAppStore({ persists: false });
    store.setState((d) => void (d.settings.autoLaunchEnabled = true));
    await setAutoLaunch(store, false);
    expect(store.getState().settings).toMatchObject({ autoLaunchEnabled: true, autoLaunchStatus: "error" });
    expect(store.getState()).toMatchObject({
      snackbarMode: "error",
      snackbarMessage: "Unable to update auto start preference. Please try again.",
    });
    expect(console.error).toHaveBeenCalledWith("Failed to update auto-start preference", "read-only file system");
  });

  it("without a native side the choice is only kept", async () => {
    setTransport(null);
    const store = createAppStore({ persists: false });
    await setAutoLaunch(store, true);
    expect(store.getState().settings).toMatchObject({ autoLaunchEnabled: true, autoLaunchStatus: "success" });
  });

  it.each([
    [() => true, { autoLaunchEnabled: true, autoLaunchStatus: "success" }],
    [() => false, { autoLaunchEnabled: false, autoLaunchStatus: "success" }],
    [
      () => {
        throw "no config folder";
      },
      { autoLaunchEnabled: false, autoLaunchStatus: "error" },
    ],
  ])("reading the entry's state gives %#", async (reply, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    native.replies.set("plugin:autostart|is_enabled", reply);
    const store = createAppStore({ persists: false });
    await readAutoLaunch(store);
    expect(store.getState().settings).toMatchObject(expected);
  });
});

async function renderSettings(setup: (store: AppStore) => void = () => undefined, documents = { terms: "", privacy: "" }) {
  const store = createAppStore({ persists: false });
  setup(store);
  const view = await renderWithStore(
    <MemoryRouter>
      <SettingsPage documents={documents} />
    </MemoryRouter>,
    store,
  );
  return { store, ...view };
}

describe("settings page", () => {
  it.each([
    ["microphone", "microphoneDialogOpen"],
    ["audio", "audioDialogOpen"],
    ["shortcuts", "shortcutsDialogOpen"],
    ["diagnostics", "diagnosticsDialogOpen"],
    ["app-paste-bindings", "appKeybindingsDialogOpen"],
    ["multi-device", "multiDeviceDialogOpen"],
    ["assistant-mode", "agentModeDialogOpen"],
    ["more-settings", "moreSettingsDialogOpen"],
    ["clear-local-data", "clearLocalDataDialogOpen"],
  ] as const)("the %s entry opens its dialog", async (entry, flag) => {
    const { store, host } = await renderSettings();
    await click(host.querySelector<HTMLElement>(`[data-entry="${entry}"]`)!);
    const open = Object.entries(store.getState().settings).filter(([key, value]) => key.endsWith("DialogOpen") && value);
    expect(open).toEqual([[flag, true]]);
  });

  it("leaves out app paste bindings where the platform has no paste keybinds", async () => {
    const { host } = await renderSettings((store) => store.setState((d) => void (d.supportsPasteKeybinds = false)));
    expect(host.querySelector('[data-entry="app-paste-bindings"]')).toBeNull();
    expect(host.querySelector('[data-entry="more-settings"]')).not.toBeNull();
  });

  it("opens a document in the browser and hides one without an address", async () => {
    native.replies.set("plugin:opener|open_url", () => null);
    const { host } = await renderSettings(undefined, { terms: "https://docs.test/terms", privacy: "" });
    expect(host.querySelector('[data-entry="privacy"]')).toBeNull();
    await click(host.querySelector<HTMLElement>('[data-entry="terms"]')!);
    expect(native.callsTo("plugin:opener|open_url")).toEqual([{ url: "https://docs.test/terms" }]);
  });

  it("the about entry opens the about dialog with the application's version", async () => {
    native.replies.set("plugin:app|version", () => "1.2.3");
    const { host } = await renderSettings();
    await click(host.querySelector<HTMLElement>('[data-entry="about"]')!);
    await vi.waitFor(() => expect(document.querySelector('[data-testid="about-version"]')?.textContent).toBe("v1.2.3"));
  });

  it("the startup switch shows the state, calls the plugin and is disabled while it runs", async () => {
    let finish: () => void = () => undefined;
    native.replies.set("plugin:autostart|enable", () => new Promise<void>((resolve) => (finish = resolve)));
    const { store, host } = await renderSettings();
    const toggle = host.querySelector<HTMLInputElement>("#start-on-startup")!;
    expect(toggle.checked).toBe(false);
    await click(toggle);
    expect(toggle.checked).toBe(true);
    expect(toggle.disabled).toBe(true);
    await act(async () => finish());
    expect(toggle.disabled).toBe(false);
    expect(store.getState().settings.autoLaunchStatus).toBe("success");
  });
});

function Where() {
  const { pathname } = useLocation();
  return <div id="where">{pathname}</div>;
}

describe("transcription page", () => {
  it("shows its panels in order and leads to the tone and vocabulary pages", async () => {
    const store = createAppStore({ persists: false });
    const { host } = await renderWithStore(
      <MemoryRouter initialEntries={["/dashboard/transcription"]}>
        <Routes>
          <Route path="/dashboard/transcription" element={<TranscriptionPage />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
      store,
    );
    const sections = [...host.querySelectorAll("section")].map((s) => s.id);
    expect(sections).toEqual([
      "transcription-speech",
      "transcription-rewriting",
      "transcription-dictation",
      "transcription-advanced",
    ]);
    expect(host.querySelector("#transcription-advanced [data-setting=realtime-output]")).not.toBeNull();
    expect(host.querySelector("#transcription-speech [aria-label='Processing mode']")).not.toBeNull();
    expect(host.querySelector("#transcription-rewriting [data-testid=llm-key-settings]")).not.toBeNull();
    expect(host.querySelector("#transcription-dictation")?.textContent).toContain("Dictation language");
    await click(host.querySelector<HTMLElement>('[data-entry="vocabulary"]')!);
    expect(host.querySelector("#where")?.textContent).toBe("/dashboard/vocabulary");
  });

  it("the tone entry goes to the tone page", async () => {
    const store = createAppStore({ persists: false });
    const { host } = await renderWithStore(
      <MemoryRouter initialEntries={["/dashboard/transcription"]}>
        <Routes>
          <Route path="/dashboard/transcription" element={<TranscriptionPage />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
      store,
    );
    await click(host.querySelector<HTMLElement>('[data-entry="tone"]')!);
    expect(host.querySelector("#where")?.textContent).toBe("/dashboard/tone");
  });
});

describe("clear local data dialog", () => {
  async function openDialog() {
    const store = createAppStore({ persists: false });
    store.setState((d) => void (d.settings.clearLocalDataDialogOpen = true));
    const reload = vi.fn();
    await renderWithStore(<ClearLocalDataDialog reload={reload} />, store);
    const field = () => document.querySelector<HTMLInputElement>("#clear-confirmation")!;
    const type = (text: string) => act(async () => typeInto(field(), text));
    return { store, reload, field, type, confirm: () => button("#clear-local-data-confirm") };
  }

  it("clears only after the phrase is typed, then closes and reloads", async () => {
    native.replies.set("clear_local_data", () => null);
    const { store, reload, type, confirm } = await openDialog();
    expect(confirm().disabled).toBe(true);
    await type("clear data");
    expect(confirm().disabled).toBe(true);
    await type(" Clear ");
    expect(confirm().disabled).toBe(false);
    await click(confirm());
    expect(native.callsTo("clear_local_data")).toHaveLength(1);
    expect(store.getState().settings.clearLocalDataDialogOpen).toBe(false);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("a failure stays in the dialog with its text and nothing reloads", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    native.replies.set("clear_local_data", () => {
      throw "database is locked";
    });
    const { store, reload, type, confirm } = await openDialog();
    await type("clear");
    await click(confirm());
    expect(document.querySelector("#clear-local-data-error")?.textContent).toBe("Failed to clear local data.");
    expect(store.getState().settings.clearLocalDataDialogOpen).toBe(true);
    expect(confirm().disabled).toBe(false);
    expect(reload).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith("Failed to clear local data", "database is locked");
  });

  it("cancel closes and forgets the typed phrase", async () => {
    const { store, type, field } = await openDialog();
    await type("clear");
    const cancel = [...document.querySelectorAll<HTMLButtonElement>("#clear-local-data-dialog button")].find(
      (b) => b.textContent === "Cancel",
    )!;
    await click(cancel);
    expect(store.getState().settings.clearLocalDataDialogOpen).toBe(false);
    await act(async () => store.setState((d) => void (d.settings.clearLocalDataDialogOpen = true)));
    expect(field().value).toBe("");
    expect(native.callsTo("clear_local_data")).toHaveLength(0);
  });
});

describe("profile dialog", () => {
  async function openProfile(name: string) {
    const store = createAppStore({ persists: false });
    store.setState((d) => {
      d.userById["local-user-id"] = { ...defaultLocalUser(), name };
      d.settings.profileDialogOpen = true;
    });
    await renderWithStore(<ProfileDialog />, store);
    const field = document.querySelector<HTMLInputElement>("#profile-username")!;
    return { store, field, save: button("#profile-save") };
  }

  it("saves the trimmed name and closes", async () => {
    native.replies.set("user_set_one", (args: { user: unknown }) => args.user);
    const { store, field, save } = await openProfile("Ana");
    expect(field.value).toBe("Ana");
    expect(save.disabled).toBe(true);
    await act(async () => typeInto(field, "  Ana Lopez "));
    expect(save.disabled).toBe(false);
    await click(save);
    expect(native.callsTo("user_set_one")[0].user.name).toBe("Ana Lopez");
    expect(store.getState().userById["local-user-id"].name).toBe("Ana Lopez");
    expect(store.getState().settings.profileDialogOpen).toBe(false);
  });

  it("a failed save stays open with the typed name and the old name back in the store", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    native.replies.set("user_set_one", () => {
      throw "disk full";
    });
    const { store, field, save } = await openProfile("Ana");
    await act(async () => typeInto(field, "Bo"));
    await click(save);
    expect(store.getState().settings.profileDialogOpen).toBe(true);
    expect(field.value).toBe("Bo");
    expect(store.getState().userById["local-user-id"].name).toBe("Ana");
    expect(store.getState().snackbarMessage).toBe("Failed to save username. Please try again.");
    expect(console.error).toHaveBeenCalledWith("Failed to save username", "disk full");
  });
});
