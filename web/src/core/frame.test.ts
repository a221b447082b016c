import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import type { UnlistenFn } from "../bridge";
import type { FakeTransport } from "../test/fake-transport";
import { withFakeTransport } from "../test/harness";
import { StoreProvider } from "../state/context";
import { createAppStore } from "../state/store";
import { InitGate, type GateStep } from "./init-gate";
import { startPeriodicTask, startVisiblePeriodicTask } from "./periodic";
import { platformFrom } from "./platform";
import { subscribeBound, type Subscribe } from "./subscription";
import { useListen } from "../state/listen";

let native: FakeTransport;
withFakeTransport((fresh) => (native = fresh));
afterEach(() => {
  vi.useRealTimers();
});

describe("periodic task", () => {
  beforeEach(() => vi.useFakeTimers());

  it("runs at once, then every period, and skips ticks while a run is still going", async () => {
    const finishers: (() => void)[] = [];
    const task = vi.fn(() => new Promise<void>((resolve) => finishers.push(resolve)));
    const stop = startPeriodicTask(task, 1000);
    await vi.advanceTimersByTimeAsync(0);
    expect(task).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(task).toHaveBeenCalledTimes(1);
    finishers[0]();
    await vi.advanceTimersByTimeAsync(999);
    expect(task).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(task).toHaveBeenCalledTimes(2);
    finishers[1]();
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(task).toHaveBeenCalledTimes(2);
  });

  it("a failed run is reported and the next tick runs again", async () => {
    const errors: unknown[] = [];
    const task = vi.fn().mockRejectedValueOnce(new Error("busy")).mockResolvedValue(undefined);
    const stop = startPeriodicTask(task, 500, { immediate: false, onError: (e) => errors.push(e) });
    await vi.advanceTimersByTimeAsync(499);
    expect(task).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(501);
    expect(task).toHaveBeenCalledTimes(2);
    expect(errors).toEqual([new Error("busy")]);
    stop();
  });
});

describe("periodic task while shown", () => {
  beforeEach(() => vi.useFakeTimers());

  it("does not tick while the window is hidden and runs at once when it shows", async () => {
    const page = new EventTarget() as EventTarget & { visibilityState: DocumentVisibilityState };
    page.visibilityState = "hidden";
    const turn = (state: DocumentVisibilityState) => {
      page.visibilityState = state;
      page.dispatchEvent(new Event("visibilitychange"));
    };
    const task = vi.fn();
    const stop = startVisiblePeriodicTask(task, 1000, {}, page);
    await vi.advanceTimersByTimeAsync(5000);
    expect(task).not.toHaveBeenCalled();
    turn("visible");
    await vi.advanceTimersByTimeAsync(0);
    expect(task).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(task).toHaveBeenCalledTimes(3);
    turn("hidden");
    await vi.advanceTimersByTimeAsync(5000);
    expect(task).toHaveBeenCalledTimes(3);
    stop();
    turn("visible");
    await vi.advanceTimersByTimeAsync(5000);
    expect(task).toHaveBeenCalledTimes(3);
  });
});

describe("view-bound subscription", () => {
  function pendingSubscribe() {
    const unlisten = vi.fn();
    let deliver: (payload: unknown) => void = () => undefined;
    let resolve: (stop: UnlistenFn) => void = () => undefined;
    const subscribe: Subscribe = (_event, handler) => {
      deliver = handler;
      return new Promise<UnlistenFn>((r) => (resolve = r));
    };
    return { subscribe, unlisten, deliver: (p: unknown) => deliver(p), resolve: () => resolve(unlisten) };
  }

  it("removes a subscription that completes after the view went away, and delivers nothing to it", async () => {
    const fake = pendingSubscribe();
    const handler = vi.fn();
    const stop = subscribeBound("keys_held", () => handler, vi.fn(), fake.subscribe);
    stop();
    fake.resolve();
    await Promise.resolve();
    expect(fake.unlisten).toHaveBeenCalledTimes(1);
    fake.deliver({ keys: [] });
    expect(handler).not.toHaveBeenCalled();
  });

  it("calls the latest handler and reports thrown and rejected errors", async () => {
    const fake = pendingSubscribe();
    const errors: unknown[] = [];
    let current: (payload: unknown) => unknown = () => {
      throw new Error("old handler");
    };
    const stop = subscribeBound("e", () => current, (e) => errors.push(e), fake.subscribe);
    fake.resolve();
    await Promise.resolve();
    fake.deliver(1);
    current = (payload) => Promise.reject(new Error(`rejected ${payload}`));
    fake.deliver(2);
    await Promise.resolve();
    expect(errors).toEqual([new Error("old handler"), new Error("rejected 2")]);
    stop();
    expect(fake.unlisten).toHaveBeenCalledTimes(1);
  });

  it("useListen unsubscribes natively on unmount and shows handler errors as a snackbar", async () => {
    const store = createAppStore({ persists: false });
    function View() {
      useListen<{ n: number }>("ping", (payload) => {
        throw new Error(`bad ping ${payload.n}`);
      });
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => root.render(createElement(StoreProvider, { store, children: createElement(View) })));
    const [subscribed] = native.callsTo("plugin:event|listen");
    expect(subscribed.event).toBe("ping");
    native.deliver("ping", { n: 7 });
    expect([store.getState().snackbarMessage, store.getState().snackbarMode]).toEqual(["bad ping 7", "error"]);
    await act(async () => root.unmount());
    expect(native.callsTo("plugin:event|unlisten")).toEqual([{ event: "ping", eventId: subscribed.handler }]);
  });
});

describe("start-up gate", () => {
  it.each<[GateStep[], boolean]>([
    [["auth", "data", "config"], true],
    [["config", "data", "auth"], true],
    [["auth", "data"], false],
    [["data", "config"], false],
  ])("after %j the gate is open: %s", (steps, open) => {
    const store = createAppStore({ persists: false });
    const gate = new InitGate(store);
    steps.forEach((step) => gate.markDone(step));
    expect(store.getState().initialized).toBe(open);
  });

  it("a new sign-in state closes the gate until the data and configuration steps ran again", () => {
    const store = createAppStore({ persists: false });
    const gate = new InitGate(store);
    (["auth", "data", "config"] as const).forEach((step) => gate.markDone(step));
    gate.authChanged();
    expect(store.getState().initialized).toBe(false);
    gate.markDone("auth");
    gate.markDone("data");
    expect(store.getState().initialized).toBe(false);
    gate.markDone("config");
    expect(store.getState().initialized).toBe(true);
    expect(native.callsTo("plugin:log|log").filter((r) => r.message === "App fully initialized")).toHaveLength(2);
  });
});

it.each([
  [{ platform: "linux" }, "linux"],
  [{ platform: "darwin" }, "darwin"],
  [{ platform: "Linux" }, null],
  [{}, null],
  [undefined, null],
])("the native runtime %j gives the platform %s", (runtime, platform) =>
  expect(platformFrom(runtime)).toBe(platform),
);
