import { afterEach, describe, expect, it } from "vitest";
import { chooseView } from "./window-entry";
import { snackbarDuration, showError, showSnackbar } from "./snackbar";
import { readFlag } from "./storage";
import { PERSIST_KEY, applyRecordingLevels, createAppStore } from "../state/store";

afterEach(() => localStorage.clear());

describe("window entry", () => {
  it.each([
    ["?pill-overlay=1&toast-overlay=1", "pill"],
    ["?toast-overlay=1", "toast"],
    ["?pill-overlay=0&toast-overlay=1", "toast"],
    ["?toast-overlay=true", "main"],
    ["", "main"],
  ])("%s shows the %s view", (search, view) => expect(chooseView(search)).toBe(view));
});

describe("snackbar", () => {
  it.each([
    [100, undefined, 5000],
    [101, undefined, 10000],
    [101, 1500, 1500],
  ])("text of %i characters with duration %s stays %i ms", (length, duration, expected) =>
    expect(snackbarDuration("x".repeat(length), duration)).toBe(expected),
  );

  it("counts every message and shows errors in error mode", () => {
    const store = createAppStore({ persists: false });
    showSnackbar(store, "Saved", { mode: "success" });
    showError(store, new Error("disk full"));
    const state = store.getState();
    expect([state.snackbarCounter, state.snackbarMessage, state.snackbarMode]).toEqual([2, "disk full", "error"]);
  });
});

describe("persisted local state", () => {
  it("saves only local and colorTheme, and a new store reads them back", () => {
    const first = createAppStore({ persists: true });
    first.setState((d) => {
      d.colorTheme = "ember";
      d.local.powerModeEnabled = true;
      d.userPrefs = null;
      d.overlayPhase = "recording";
    });
    expect(Object.keys(JSON.parse(localStorage.getItem(PERSIST_KEY)!))).toEqual(["local", "colorTheme"]);
    const second = createAppStore({ persists: true }).getState();
    expect(second.colorTheme).toBe("ember");
    expect(second.local.powerModeEnabled).toBe(true);
    expect(second.local.localUserId).toBe(first.getState().local.localUserId);
    expect(second.overlayPhase).toBe("idle");
  });

  it("an overlay store reads the saved state but never writes it", () => {
    createAppStore({ persists: true }).setState((d) => {
      d.colorTheme = "ember";
    });
    const saved = localStorage.getItem(PERSIST_KEY);
    const overlay = createAppStore({ persists: false });
    expect(overlay.getState().colorTheme).toBe("ember");
    overlay.setState((d) => {
      d.colorTheme = "signal";
      d.local.assistantModeEnabled = true;
    });
    expect(localStorage.getItem(PERSIST_KEY)).toBe(saved);
  });

  it.each([
    ["true", true],
    ["yes", false],
  ])("a legacy assistant flag %s is read as %s and removed", (stored, expected) => {
    localStorage.setItem("lorvo:assistant-mode-enabled", stored);
    expect(createAppStore({ persists: true }).getState().local.assistantModeEnabled).toBe(expected);
    expect(localStorage.getItem("lorvo:assistant-mode-enabled")).toBeNull();
  });

  it("a damaged saved copy leaves the initial values", () => {
    localStorage.setItem(PERSIST_KEY, '{"colorTheme":"purple","local":{"powerModeEnabled":"yes"}');
    const state = createAppStore({ persists: true }).getState();
    expect([state.colorTheme, state.local.powerModeEnabled]).toEqual(["signal", false]);
    localStorage.setItem("k", "{nope");
    expect(readFlag("k")).toBe(false);
  });
});

it("recording levels replace non-numbers with 0", () => {
  const store = createAppStore({ persists: false });
  store.setState((d) => applyRecordingLevels(d, [0.5, null, "a", Infinity]));
  expect(store.getState().audioLevels).toEqual([0.5, 0, 0, 0]);
});
