import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { ToastController, makeToast, showToast } from "./toast";

let window: { calls: string[]; setClickThrough(c: boolean): void; setVisible(v: boolean): void };
let controller: ToastController;

beforeEach(() => {
  vi.useFakeTimers();
  window = {
    calls: [],
    setClickThrough(c) {
      this.calls.push(`clickThrough:${c}`);
    },
    setVisible(v) {
      this.calls.push(`visible:${v}`);
    },
  };
  controller = new ToastController(window);
});
afterEach(() => {
  controller.stop();
  vi.useRealTimers();
});

describe("toast timing", () => {
  it.each([
    [undefined, 3000],
    [5000, 5000],
  ])("a toast with duration %s stays %i ms", (duration, stays) => {
    controller.show(makeToast({ title: "t", message: "m", duration }));
    vi.advanceTimersByTime(stays - 1);
    expect(controller.toast).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(controller.toast).toBeNull();
  });

  it("a second toast replaces the first at once with its own full duration", () => {
    const first = makeToast({ title: "one", message: "" });
    controller.show(first);
    vi.advanceTimersByTime(1000);
    const second = makeToast({ title: "two", message: "" });
    controller.show(second);
    expect(controller.toast).toBe(second);
    vi.advanceTimersByTime(2999);
    expect(controller.toast).toBe(second);
    vi.advanceTimersByTime(1);
    expect(controller.toast).toBeNull();
  });

  it("lets clicks through without a card and hides the window 300 ms after the last one", () => {
    controller.show(makeToast({ title: "t", message: "", duration: 100 }));
    expect(window.calls).toEqual(["clickThrough:false", "visible:true"]);
    vi.advanceTimersByTime(100 + 299);
    expect(window.calls).toEqual(["clickThrough:false", "visible:true", "clickThrough:true"]);
    vi.advanceTimersByTime(1);
    expect(window.calls.at(-1)).toBe("visible:false");
  });

  it("a toast arriving during the hide delay keeps the window shown", () => {
    controller.show(makeToast({ title: "t", message: "" }));
    controller.dismiss();
    vi.advanceTimersByTime(200);
    controller.show(makeToast({ title: "u", message: "" }));
    vi.advanceTimersByTime(1000);
    expect(window.calls).not.toContain("visible:false");
  });
});

it("showToast sends a built record to the toast window", async () => {
  const native = new FakeTransport();
  native.replies.set("plugin:event|emit_to", () => null);
  setTransport(native);
  await showToast({ title: "Copied", message: "Text is on the clipboard", action: "surface_window" });
  setTransport(null);
  const [sent] = native.callsTo("plugin:event|emit_to");
  expect(sent).toMatchObject({
    target: "toast-overlay",
    event: "toast",
    payload: { toast: { title: "Copied", toastType: "info", action: "surface_window" } },
  });
  expect(sent.payload.toast.id).toMatch(/^toast-\d+-[0-9a-z]+$/);
  expect(sent.payload.toast).not.toHaveProperty("duration");
});
