import { afterEach, describe, expect, it, vi } from "vitest";
import { createAppStore } from "../../state/store";
import {
  nextDialogMode,
  permissionRows,
  pollPermissions,
  PERMISSION_HIDDEN_POLL_MS,
  PERMISSION_MISSING_POLL_MS,
  startPermissionPoll,
  statusChip,
  type DialogMode,
} from "./permissions";

afterEach(() => vi.useRealTimers());

describe("permissions dialog", () => {
  it.each<[DialogMode, string | null, string | null, DialogMode]>([
    ["hidden", null, null, "hidden"],
    ["hidden", "authorized", null, "hidden"],
    ["hidden", "authorized", "authorized", "hidden"],
    ["hidden", "denied", "authorized", "missing"],
    ["hidden", "authorized", "not-determined", "missing"],
    ["missing", "authorized", "authorized", "restart"],
    ["missing", "authorized", null, "missing"],
    ["restart", "authorized", "authorized", "restart"],
    ["restart", "denied", "authorized", "missing"],
  ])("from %s with microphone %s and accessibility %s it is %s", (previous, microphone, accessibility, next) =>
    expect(nextDialogMode(previous, { microphone, accessibility })).toBe(next),
  );

  it.each([
    [null, "Checking"],
    ["authorized", "Authorized"],
    ["not-determined", "Awaiting approval"],
    ["restricted", "Restricted by system"],
    ["denied", "Not authorized"],
  ])("state %s shows the chip %s", (state, text) => expect(statusChip(state).defaultMessage).toBe(text));

  it("names Linux places on Linux and the macOS panes only on macOS", () => {
    const linux = permissionRows("linux").map((row) => row.location.defaultMessage).join(" ");
    expect(linux).not.toMatch(/System Settings|Privacy & Security/);
    expect(linux).toMatch(/AT-SPI/);
    expect(permissionRows("darwin")[0].location.defaultMessage).toBe("System Settings → Privacy & Security → Microphone");
  });
});

describe("permission poll", () => {
  it("stores each state and null for a failed check", async () => {
    const store = createAppStore({ persists: false });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const call = vi.fn(async (command: string) => {
      if (command === "check_accessibility_permission") throw "bus down";
      return { kind: "microphone", state: "authorized", promptShown: false };
    }) as never;
    await pollPermissions(store, call);
    expect(store.getState().permissions).toEqual({ microphone: "authorized", accessibility: null });
    expect(warn).toHaveBeenCalledWith("Failed to fetch accessibility permission");
    warn.mockRestore();
  });

  // A page whose visibility the test turns, a watch the test fires, and
  // checks that answer `states` (or wait for the test to let them answer).
  function pageAndChecks(states: Record<string, string>) {
    const page = new EventTarget() as EventTarget & { visibilityState: DocumentVisibilityState };
    page.visibilityState = "visible";
    const turn = (state: DocumentVisibilityState) => {
      page.visibilityState = state;
      page.dispatchEvent(new Event("visibilitychange"));
    };
    let polls = 0;
    let held: (() => void)[] | null = null;
    const call = (async (command: string) => {
      polls += 1;
      if (held) await new Promise<void>((resolve) => held?.push(resolve));
      const kind = command.replace(/^check_|_permission$/g, "");
      return { kind, state: states[kind], promptShown: false };
    }) as never;
    let changed: (() => void) | null = null;
    const watch = (onChange: () => void) => {
      changed = onChange;
      return () => (changed = null);
    };
    return {
      page,
      turn,
      call,
      watch,
      fire: () => changed?.(),
      watching: () => changed !== null,
      hold: () => (held = []),
      release: () => {
        const waiting = held ?? [];
        held = null;
        waiting.forEach((resolve) => resolve());
      },
      rounds: () => polls / 2,
    };
  }

  it("with everything granted checks once, then only when the watch reports a change or the window shows", async () => {
    vi.useFakeTimers();
    const store = createAppStore({ persists: false });
    const states = { microphone: "authorized", accessibility: "authorized" };
    const checks = pageAndChecks(states);
    const stop = startPermissionPoll(store, checks.call, checks.page, checks.watch);
    await vi.advanceTimersByTimeAsync(10 * PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(1);
    states.microphone = "denied";
    checks.fire();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks.rounds()).toBe(2);
    expect(store.getState().permissions.microphone).toBe("denied");
    states.microphone = "authorized";
    await vi.advanceTimersByTimeAsync(PERMISSION_MISSING_POLL_MS);
    expect(checks.rounds()).toBe(3);
    expect(store.getState().permissions.microphone).toBe("authorized");
    await vi.advanceTimersByTimeAsync(10 * PERMISSION_MISSING_POLL_MS);
    expect(checks.rounds()).toBe(3);
    checks.turn("hidden");
    checks.turn("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(checks.rounds()).toBe(4);
    stop();
    expect(checks.watching()).toBe(false);
    checks.fire();
    await vi.advanceTimersByTimeAsync(PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(4);
  });

  it("while something is missing checks every few seconds when shown and once a minute when hidden", async () => {
    vi.useFakeTimers();
    const store = createAppStore({ persists: false });
    const states = { microphone: "authorized", accessibility: "denied" };
    const checks = pageAndChecks(states);
    const stop = startPermissionPoll(store, checks.call, checks.page, checks.watch);
    await vi.advanceTimersByTimeAsync(0);
    expect(checks.rounds()).toBe(1);
    await vi.advanceTimersByTimeAsync(3 * PERMISSION_MISSING_POLL_MS);
    expect(checks.rounds()).toBe(4);
    checks.turn("hidden");
    await vi.advanceTimersByTimeAsync(PERMISSION_HIDDEN_POLL_MS - 1);
    expect(checks.rounds()).toBe(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks.rounds()).toBe(5);
    states.accessibility = "authorized";
    await vi.advanceTimersByTimeAsync(PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(6);
    expect(store.getState().permissions.accessibility).toBe("authorized");
    await vi.advanceTimersByTimeAsync(10 * PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(6);
    stop();
  });

  it("never runs two checks at once, and checks again after one during which a change was reported", async () => {
    vi.useFakeTimers();
    const store = createAppStore({ persists: false });
    const states = { microphone: "authorized", accessibility: "authorized" };
    const checks = pageAndChecks(states);
    checks.hold();
    const stop = startPermissionPoll(store, checks.call, checks.page, checks.watch);
    await vi.advanceTimersByTimeAsync(0);
    checks.fire();
    checks.fire();
    checks.turn("visible");
    await vi.advanceTimersByTimeAsync(PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(1);
    states.accessibility = "denied";
    checks.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(checks.rounds()).toBe(2);
    expect(store.getState().permissions.accessibility).toBe("denied");
    stop();
  });
});
