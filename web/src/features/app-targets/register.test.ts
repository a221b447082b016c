import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../../bridge";
import type { AppTarget } from "../../data/app-target-repo";
import { createAppStore } from "../../state/store";
import { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { appTargetId, dictationAppTarget, lookUpCurrentApp } from "./register";
import type { AppStore } from "../../state/store";

let native: FakeTransport;
withFakeTransport((fresh) => (native = fresh));
afterEach(() => vi.restoreAllMocks());

// Base64 of the bytes 137 80 78 71 (the start of a PNG signature).
const ICON = "iVBORw==";

function target(change: Partial<AppTarget> = {}): AppTarget {
  return { id: "org_gnome_gedit", name: "Gedit", createdAt: "2026-01-01T00:00:00Z", toneId: null, iconPath: null, pasteKeybind: null, ...change };
}

// The frontmost application looked up and, when it needs it, saved.
async function registerCurrentApp(store: AppStore): Promise<AppTarget | null> {
  const current = await lookUpCurrentApp(store);
  return current.register ? current.register() : current.target;
}

function logLines(): string[] {
  return native.callsTo("plugin:log|log").map((a) => String(a.message));
}

describe("appTargetId", () => {
  it.each([
    ["org.gnome.Gedit", "org_gnome_gedit"],
    ["  Firefox ", "firefox"],
    ["__kitty--term__", "kitty_term"],
    ["A..b__c", "a_b_c"],
    ["Ünïcode app", "n_code_app"],
  ])("derives %j as %j", (identifier, id) => {
    expect(appTargetId(identifier)).toBe(id);
  });

  it("gives an identifier with no letters or digits an id of its own", () => {
    expect(appTargetId("…!!", () => "0a1b-2c3d")).toBe("app_target_0a1b2c3d");
  });
});

describe("registerCurrentApp", () => {
  function answer(info: Record<string, unknown>, { uploadFails = false } = {}) {
    native.replies.set("get_current_app_info", () => ({ appId: "org.gnome.Gedit", appName: "Gedit", iconBase64: ICON, isSelf: false, ...info }));
    native.replies.set("storage_upload_data", () => {
      if (uploadFails) throw "disk full";
      return null;
    });
    native.replies.set("app_target_upsert", ({ args }) => ({ ...args, createdAt: "2026-02-02T00:00:00Z" }));
  }

  it.each([
    ["our own window", { isSelf: true }],
    ["an application without an identifier", { appId: "  ", appName: " Mystery " }],
  ])("registers nothing for %s", async (_, info) => {
    answer(info);
    const store = createAppStore({ persists: false });
    expect(await registerCurrentApp(store)).toBeNull();
    expect(native.callsTo("storage_upload_data")).toEqual([]);
    expect(native.callsTo("app_target_upsert")).toEqual([]);
    expect(store.getState().appTargetById).toEqual({});
  });

  it("logs why an application without an identifier is skipped", async () => {
    answer({ appId: "", appName: " Mystery " });
    await registerCurrentApp(createAppStore({ persists: false }));
    expect(logLines()).toContain('No stable app identity for "Mystery", skipping');
  });

  it("uploads a new application's icon, then saves and stores the target", async () => {
    answer({});
    const store = createAppStore({ persists: false });
    const registered = await registerCurrentApp(store);
    expect(native.callsTo("storage_upload_data")).toEqual([
      { args: { path: "unknown-user/app-icons/org_gnome_gedit.png", data: [137, 80, 78, 71] } },
    ]);
    expect(native.callsTo("app_target_upsert")).toEqual([
      { args: { id: "org_gnome_gedit", name: "Gedit", toneId: null, iconPath: "unknown-user/app-icons/org_gnome_gedit.png", pasteKeybind: null } },
    ]);
    const uploadAt = native.calls.findIndex((c) => c.command === "storage_upload_data");
    const upsertAt = native.calls.findIndex((c) => c.command === "app_target_upsert");
    expect(uploadAt).toBeLessThan(upsertAt);
    expect(registered).toEqual({ ...target({ iconPath: "unknown-user/app-icons/org_gnome_gedit.png" }), createdAt: "2026-02-02T00:00:00Z" });
    expect(store.getState().appTargetById.org_gnome_gedit).toEqual(registered);
    expect(logLines()).toEqual(expect.arrayContaining([expect.stringMatching(/^upload_app_icon completed in \d+ms$/), expect.stringMatching(/^upsert_app_target completed in \d+ms$/)]));
  });

  it.each([
    ["the upload fails", { uploadFails: true }, {}, true],
    ["the icon is not Base64", { uploadFails: false }, { iconBase64: "not base64!" }, true],
    ["the reply has no icon", { uploadFails: false }, { iconBase64: "" }, false],
  ])("saves a new target without an icon when %s", async (_, options, info, uploadTried) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    answer(info, options);
    const store = createAppStore({ persists: false });
    const registered = await registerCurrentApp(store);
    expect(native.callsTo("app_target_upsert")).toEqual([
      { args: { id: "org_gnome_gedit", name: "Gedit", toneId: null, iconPath: null, pasteKeybind: null } },
    ]);
    expect(registered?.iconPath).toBeNull();
    expect(store.getState().appTargetById.org_gnome_gedit).toEqual(registered);
    expect(errors.mock.calls.some((c) => c[0] === "Failed to upload app icon")).toBe(uploadTried);
  });

  it("names a target after its identifier when the application has no name", async () => {
    answer({ appName: "  " });
    const registered = await registerCurrentApp(createAppStore({ persists: false }));
    expect(registered?.name).toBe("org.gnome.Gedit");
  });

  it("leaves a known target with an icon unchanged", async () => {
    answer({});
    const store = createAppStore({ persists: false });
    const known = target({ iconPath: "unknown-user/app-icons/org_gnome_gedit.png", toneId: "formal", pasteKeybind: "ctrl+shift+v" });
    store.setState((d) => void (d.appTargetById[known.id] = known));
    expect(await registerCurrentApp(store)).toEqual(known);
    expect(native.callsTo("storage_upload_data")).toEqual([]);
    expect(native.callsTo("app_target_upsert")).toEqual([]);
  });

  it("adds an icon to a known target, keeping its style and paste keybinding", async () => {
    answer({ appName: "Text Editor" });
    const store = createAppStore({ persists: false });
    store.setState((d) => void (d.appTargetById.org_gnome_gedit = target({ toneId: "formal", pasteKeybind: "ctrl+shift+v" })));
    const registered = await registerCurrentApp(store);
    expect(native.callsTo("app_target_upsert")).toEqual([
      {
        args: {
          id: "org_gnome_gedit",
          name: "Text Editor",
          toneId: "formal",
          iconPath: "unknown-user/app-icons/org_gnome_gedit.png",
          pasteKeybind: "ctrl+shift+v",
        },
      },
    ]);
    expect(registered).toMatchObject({ toneId: "formal", pasteKeybind: "ctrl+shift+v", iconPath: "unknown-user/app-icons/org_gnome_gedit.png" });
  });

  it("keeps the stored target when saving it fails", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    answer({});
    native.replies.set("app_target_upsert", () => {
      throw "database is locked";
    });
    const store = createAppStore({ persists: false });
    const known = target({ toneId: "formal" });
    store.setState((d) => void (d.appTargetById[known.id] = known));
    expect(await registerCurrentApp(store)).toEqual(known);
    expect(errors).toHaveBeenCalledWith("Failed to upsert app target", "database is locked");
  });

  it("passes on a failed lookup of the frontmost application", async () => {
    native.replies.set("get_current_app_info", () => {
      throw "Focused window information unavailable";
    });
    await expect(registerCurrentApp(createAppStore({ persists: false }))).rejects.toBe("Focused window information unavailable");
  });
});

describe("dictationAppTarget", () => {
  function answer(info: Record<string, unknown> = {}) {
    native.replies.set("get_current_app_info", () => ({ appId: "org.gnome.Gedit", appName: "Gedit", iconBase64: ICON, isSelf: false, ...info }));
    native.replies.set("storage_upload_data", () => null);
    native.replies.set("app_target_upsert", ({ args }) => ({ ...args, createdAt: "2026-02-02T00:00:00Z" }));
  }
  // A call the page made that has not answered yet, as the paste is while
  // the text goes out.
  function holdCall(command: string): () => void {
    let release: () => void = () => undefined;
    native.replies.set(command, () => new Promise<null>((resolve) => (release = () => resolve(null))));
    void invoke(command);
    return () => release();
  }
  const saves = () => native.callsTo("storage_upload_data").length + native.callsTo("app_target_upsert").length;
  const stored = { ...target({ iconPath: "unknown-user/app-icons/org_gnome_gedit.png" }), createdAt: "2026-02-02T00:00:00Z" };

  it("answers a new application's target at once and saves it only once no call is in flight", async () => {
    answer();
    const store = createAppStore({ persists: false });
    const release = holdCall("paste");
    expect(await dictationAppTarget(store)).toEqual(target({ createdAt: "" }));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(saves()).toBe(0);
    expect(store.getState().appTargetById).toEqual({});
    release();
    await vi.waitFor(() => expect(store.getState().appTargetById.org_gnome_gedit).toEqual(stored));
    expect(native.callsTo("app_target_upsert")).toHaveLength(1);
  });

  it("saves an application asked for twice before it was saved once", async () => {
    answer();
    const store = createAppStore({ persists: false });
    const release = holdCall("paste");
    await dictationAppTarget(store);
    await dictationAppTarget(store);
    release();
    await vi.waitFor(() => expect(store.getState().appTargetById.org_gnome_gedit).toEqual(stored));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(native.callsTo("storage_upload_data")).toHaveLength(1);
    expect(native.callsTo("app_target_upsert")).toHaveLength(1);
  });

  it("answers a known target with its style and paste keybinding, saving it only when it lacks its icon", async () => {
    answer();
    const store = createAppStore({ persists: false });
    const known = target({ toneId: "formal", pasteKeybind: "ctrl+shift+v" });
    store.setState((d) => void (d.appTargetById[known.id] = known));
    expect(await dictationAppTarget(store)).toEqual(known);
    await vi.waitFor(() => expect(store.getState().appTargetById.org_gnome_gedit?.iconPath).toBe("unknown-user/app-icons/org_gnome_gedit.png"));
    const saved = saves();
    expect(await dictationAppTarget(store)).toMatchObject({ toneId: "formal", pasteKeybind: "ctrl+shift+v" });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(saves()).toBe(saved);
  });
});
