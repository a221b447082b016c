import { afterEach, describe, expect, it, vi } from "vitest";
import { createAppStore } from "../../state/store";
import {
  nextDialogMode,
  permissionRows,
  pollPermissions,
  PERMISSION_HIDDEN_POLL_MS,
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

  it("polls every second but never while a poll is still running", async () => {
    vi.useFakeTimers();
    const store = createAppStore({ persists: false });
    const pending: (() => void)[] = [];
    const release = () => pending.splice(0).forEach((finish) => finish());
    const commands: string[] = [];
    const call = ((command: string) => {
      commands.push(command);
      return new Promise((resolve) => pending.push(() => resolve({ kind: "x", state: "denied", promptShown: false })));
    }) as never;
    const stop = startPermissionPoll(store, call);
    await vi.advanceTimersByTimeAsync(2500);
    expect(commands).toEqual(["check_microphone_permission", "check_accessibility_permission"]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().permissions).toEqual({ microphone: "denied", accessibility: "denied" });
    await vi.advanceTimersByTimeAsync(500);
    expect(commands).toHaveLength(4);
    stop();
  });

  // A page whose visibility the test turns, and checks that answer `states`.
  function pageAndChecks(states: Record<string, string>) {
    const page = new EventTarget() as EventTarget & { visibilityState: DocumentVisibilityState };
    page.visibilityState = "visible";
    const turn = (state: DocumentVisibilityState) => {
      page.visibilityState = state;
      page.dispatchEvent(new Event("visibilitychange"));
    };
    let polls = 0;
    const call = (async (command: string) => {
      polls += 1;
      const kind = command.replace(/^check_|_permission$/g, "");
      return { kind, state: states[kind], promptShown: false };
    }) as never;
    return { page, turn, call, rounds: () => polls / 2 };
  }

  it("polls every second while shown, not at all while hidden with everything granted, and at once when shown", async () => {
    vi.useFakeTimers();
    const store = createAppStore({ persists: false });
    const checks = pageAndChecks({ microphone: "authorized", accessibility: "authorized" });
    const stop = startPermissionPoll(store, checks.call, checks.page);
    await vi.advanceTimersByTimeAsync(2000);
    expect(checks.rounds()).toBe(3);
    checks.turn("hidden");
    await vi.advanceTimersByTimeAsync(10 * PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(3);
    checks.turn("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(checks.rounds()).toBe(4);
    await vi.advanceTimersByTimeAsync(1000);
    expect(checks.rounds()).toBe(5);
    stop();
    await vi.advanceTimersByTimeAsync(PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(5);
  });

  it("started hidden, checks at once and then once a minute until everything is granted", async () => {
    vi.useFakeTimers();
    const store = createAppStore({ persists: false });
    const states = { microphone: "authorized", accessibility: "denied" };
    const checks = pageAndChecks(states);
    checks.page.visibilityState = "hidden";
    const stop = startPermissionPoll(store, checks.call, checks.page);
    await vi.advanceTimersByTimeAsync(0);
    expect(checks.rounds()).toBe(1);
    await vi.advanceTimersByTimeAsync(PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(2);
    states.accessibility = "authorized";
    await vi.advanceTimersByTimeAsync(PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(3);
    expect(store.getState().permissions.accessibility).toBe("authorized");
    await vi.advanceTimersByTimeAsync(10 * PERMISSION_HIDDEN_POLL_MS);
    expect(checks.rounds()).toBe(3);
    stop();
  });
});
