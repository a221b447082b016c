import { act, type ReactNode } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import de from "../../i18n/messages/de.json";
import type { FakeTransport } from "../../test/fake-transport";
import { renderWithStore, withFakeTransport } from "../../test/harness";
import { createAppStore, type AppState, type AppStore } from "../../state/store";
import { defaultPreferences } from "../../data/preferences-repo";
import { DiagnosticsDialog } from "./DiagnosticsDialog";
import { AboutDialog } from "./AboutDialog";

let transport: FakeTransport;
const LOG_FOLDER = "/home/u/.local/state/com.lorvo.desktop/logs";
withFakeTransport((fresh) => {
  transport = fresh;
  transport.replies.set("plugin:app|version", () => "0.1.32");
  transport.replies.set("plugin:path|resolve_directory", () => LOG_FOLDER);
  transport.replies.set("plugin:opener|reveal_item_in_dir", () => null);
  transport.replies.set("plugin:opener|open_url", () => null);
});
// Unmounted after each test, so no dialog transition outlives it.
const roots: Root[] = [];
afterEach(async () => {
  vi.restoreAllMocks();
  await act(async () => roots.splice(0).forEach((root) => root.unmount()));
  document.body.innerHTML = "";
});

async function render(view: ReactNode, store: AppStore) {
  const { root } = await renderWithStore(view, store);
  roots.push(root);
}

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

function button(text: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

async function click(text: string) {
  await act(async () => button(text).click());
  await settle();
}

async function openDiagnostics(setup: (draft: AppState) => void = () => undefined) {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.settings.diagnosticsDialogOpen = true;
    d.userPrefs = { ...defaultPreferences(), preferredMicrophone: "USB Mic" };
    setup(d);
  });
  await render(<DiagnosticsDialog />, store);
  await settle();
  return store;
}

const logLines = () =>
  transport.callsTo("plugin:log|log").map((args: { message: string }) => args.message).join("\n");

describe("diagnostics dialog", () => {
  it("shows the summary from the store and the version once the framework answers", async () => {
    await openDiagnostics((d) => {
      d.settings.aiTranscription.modelSize = "base";
    });
    const text = document.body.textContent ?? "";
    expect(text).toContain("App version0.1.32");
    expect(text).toContain("Running onlocal · base");
    expect(text).toContain("Devicecpu");
    expect(text).toContain("MicrophoneUSB Mic");
    expect(text).toContain("TranslationOff");
    expect(text).not.toContain("Last dictation");
  });

  it("shows the summary in the system's language and exports the report in English", async () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-DE"]);
    vi.spyOn(navigator, "language", "get").mockReturnValue("de-DE");
    transport.replies.set("export_diagnostics", () => true);
    await openDiagnostics((d) => {
      d.settings.aiTranscription.modelSize = "base";
      d.settings.aiPostProcessing.mode = "api";
    });
    const text = document.body.textContent ?? "";
    expect(text).toContain(`${de.running_on}lokal · base`);
    expect(text).toContain(`${de.running_on}API`);
    expect(text).not.toContain("Running on");
    await click(de.export);
    const report: string = transport.callsTo("export_diagnostics")[0].diagnosticsInfo;
    expect(report).toContain("--- Transcription ---\nMode: local\n");
    expect(report).toContain("--- Post processing ---\nMode: api\n");
  });

  it("exports the report and tells the user when the archive was written", async () => {
    transport.replies.set("export_diagnostics", () => true);
    const store = await openDiagnostics();
    await click("Export");
    const [args] = transport.callsTo("export_diagnostics");
    expect(args.diagnosticsInfo).toMatch(/^=== Lorvo Diagnostics ===\nGenerated: \S+\nApp version: 0\.1\.32\n/);
    expect(args.diagnosticsInfo).toContain("\nMicrophone: USB Mic\n");
    expect(store.getState().snackbarMessage).toBe("Diagnostics exported successfully");
    expect(store.getState().snackbarMode).toBe("success");
  });

  it("waits for the version when Export is pressed before it arrived", async () => {
    const pending: ((version: string) => void)[] = [];
    transport.replies.set("plugin:app|version", () => new Promise<string>((resolve) => pending.push(resolve)));
    transport.replies.set("export_diagnostics", () => true);
    await openDiagnostics();
    await click("Export");
    expect(transport.callsTo("export_diagnostics")).toEqual([]);
    await act(async () => pending.forEach((resolve) => resolve("0.1.32")));
    await settle();
    expect(transport.callsTo("export_diagnostics")[0].diagnosticsInfo).toContain("\nApp version: 0.1.32\n");
  });

  it("says nothing when the save dialog was cancelled and shows a failure as an error", async () => {
    transport.replies.set("export_diagnostics", () => false);
    const store = await openDiagnostics();
    await click("Export");
    expect(store.getState().snackbarCounter).toBe(0);

    transport.replies.set("export_diagnostics", () => {
      throw "Failed to read log: Input/output error (os error 5)";
    });
    await click("Export");
    expect(store.getState().snackbarMessage).toBe("Failed to read log: Input/output error (os error 5)");
    expect(store.getState().snackbarMode).toBe("error");
    expect(button("Export").hasAttribute("disabled")).toBe(false);
  });

  it("reveals the log folder, and logs a failure instead of throwing", async () => {
    await openDiagnostics();
    await click("Open logs");
    expect(transport.callsTo("plugin:path|resolve_directory")).toEqual([{ directory: 17, path: null }]);
    expect(transport.callsTo("plugin:opener|reveal_item_in_dir")).toEqual([{ path: LOG_FOLDER }]);

    transport.replies.set("plugin:opener|reveal_item_in_dir", () => {
      throw "no file manager";
    });
    await click("Open logs");
    expect(logLines()).toContain("Could not open the log folder: no file manager");
  });

  it("clears its flag on close", async () => {
    const store = await openDiagnostics();
    await click("Close");
    expect(store.getState().settings.diagnosticsDialogOpen).toBe(false);
  });
});

describe("about dialog", () => {
  async function openAbout(sourceCodeUrl: string) {
    const store = createAppStore({ persists: false });
    let closed = 0;
    await render(<AboutDialog open onClose={() => (closed += 1)} sourceCodeUrl={sourceCodeUrl} />, store);
    await settle();
    return { closed: () => closed };
  }

  it("shows the name, the version and both paragraphs, and opens the source page", async () => {
    const about = await openAbout("https://example.org/lorvo");
    const text = document.body.textContent ?? "";
    expect(text).toContain("Lorvo");
    expect(text).toContain("v0.1.32");
    expect(text).toContain("Voice typing. Hold the hotkey");
    expect(text).toContain("Nothing goes to a service of ours, because there isn't one.");
    await click("Source code");
    expect(transport.callsTo("plugin:opener|open_url")).toEqual([{ url: "https://example.org/lorvo" }]);
    await click("Open logs");
    expect(transport.callsTo("plugin:opener|reveal_item_in_dir")).toEqual([{ path: LOG_FOLDER }]);
    await click("Close");
    expect(about.closed()).toBe(1);
  });

  it("reads the version until the framework answers and hides the source code without an address", async () => {
    let answer: (version: string) => void = () => undefined;
    transport.replies.set("plugin:app|version", () => new Promise<string>((resolve) => (answer = resolve)));
    await openAbout("");
    expect(document.body.textContent).toContain("Reading version…");
    expect(document.body.textContent).not.toContain("Source code");
    await act(async () => answer("2.0.0"));
    await settle();
    expect(document.body.textContent).toContain("v2.0.0");
  });

  it.each([
    ["no update", (): unknown => null, true, null],
    ["an update", (): unknown => ({ rid: 1, currentVersion: "0.1.32", version: "0.2.0", date: null, body: null, rawJson: {} }), false, null],
    ["a failed check", (): unknown => {
      throw "Updater does not have any endpoints set.";
    }, false, "Update check failed: Updater does not have any endpoints set."],
  ] as const)("Check for updates with %s", async (_name, reply, upToDate, warning) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    transport.replies.set("plugin:updater|check", reply);
    await openAbout("");
    await click("Check for updates");
    expect(transport.callsTo("plugin:updater|check")).toHaveLength(1);
    expect(document.body.textContent?.includes("Up to date")).toBe(upToDate);
    const warnings = logLines().split("\n").filter((line) => line.startsWith("Update check failed"));
    expect(warnings).toEqual(warning ? [warning] : []);
  });
});
