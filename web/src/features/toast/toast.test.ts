import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { OverlayReveal, type OverlayWindowCommands, type RevealState } from "../overlay-window/reveal";
import { HIDE_DELAY, LEAVE_MS, REVEAL_WAIT, ToastController, ToastOutbox, makeToast, showToast, type ToastRecord } from "./toast";

// One log of what the controller asks of the window and the native reveal,
// in order, and of what the page would render.
let calls: string[];
let rendered: (ToastRecord | null)[];
let leaving: ToastRecord[];
let warming: boolean[];
let paints: (() => void)[];
let revealAnswer: RevealState;
let controller: ToastController;

// The native side answers a conceal 10 ms later.
const commands: OverlayWindowCommands = {
  conceal: (n) => {
    calls.push(`conceal:${n}`);
    return new Promise((done) => setTimeout(done, 10));
  },
  reveal: async (n) => {
    calls.push(`reveal:${n}`);
    return revealAnswer;
  },
};

// Lets the frames asked for so far pass; the reveals that wait for them follow.
async function paint(): Promise<void> {
  paints.splice(0).forEach((done) => done());
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  rendered = [];
  leaving = [];
  warming = [];
  paints = [];
  revealAnswer = "shown";
  const window = {
    setClickThrough: (c: boolean) => void calls.push(`clickThrough:${c}`),
    setVisible: (v: boolean) => void calls.push(`visible:${v}`),
  };
  const reveal = new OverlayReveal(commands, () => new Promise<void>((done) => paints.push(done)), 0);
  controller = new ToastController(
    window,
    reveal,
    (toast, isLeaving) => void (isLeaving && toast ? leaving.push(toast) : rendered.push(toast)),
    () => undefined,
    (on) => void warming.push(on),
  );
});
afterEach(() => {
  controller.stop();
  vi.useRealTimers();
});

describe("toast timing", () => {
  it.each([
    [undefined, 3000],
    [5000, 5000],
  ])("a toast with duration %s stays %i ms from the moment it is on screen", async (duration, stays) => {
    controller.show(makeToast({ title: "t", message: "m", duration }));
    await vi.advanceTimersByTimeAsync(400); // painting takes a while on a loaded machine
    await paint();
    await vi.advanceTimersByTimeAsync(stays - 1);
    expect(controller.toast).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.toast).toBeNull();
  });

  it("tells when each card's time starts", async () => {
    const timed: string[] = [];
    const own = new ToastController(
      { setClickThrough: () => undefined, setVisible: () => undefined },
      new OverlayReveal(commands, () => new Promise<void>((done) => paints.push(done)), 100),
      () => undefined,
      (toast) => void timed.push(toast.title),
    );
    own.show(makeToast({ title: "one", message: "" }));
    expect(timed).toEqual([]);
    await paint();
    expect(timed).toEqual(["one"]);
    own.stop();
  });

  it("a card that is never reported on screen starts its time after the reveal wait", async () => {
    controller.show(makeToast({ title: "t", message: "", duration: 1000 }));
    await vi.advanceTimersByTimeAsync(REVEAL_WAIT + 999);
    expect(controller.toast).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.toast).toBeNull();
  });

  it("a second toast replaces the first at once with its own full duration", async () => {
    const first = makeToast({ title: "one", message: "" });
    controller.show(first);
    await paint();
    await vi.advanceTimersByTimeAsync(1000);
    const second = makeToast({ title: "two", message: "" });
    controller.show(second);
    expect(controller.toast).toBe(second);
    await vi.advanceTimersByTimeAsync(300);
    await paint();
    await vi.advanceTimersByTimeAsync(2999);
    expect(controller.toast).toBe(second);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.toast).toBeNull();
  });

  it("the same toast sent again stays the same card and keeps its time", async () => {
    const toast = makeToast({ title: "t", message: "", duration: 3000 });
    controller.show(toast);
    await paint();
    await vi.advanceTimersByTimeAsync(2000);
    controller.show({ ...toast });
    await paint();
    expect(calls.filter((c) => c.startsWith("conceal"))).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(controller.toast).toBeNull();
  });
});

describe("toast window", () => {
  it("conceals before the card is rendered and reveals it once painted", async () => {
    const toast = makeToast({ title: "t", message: "" });
    controller.show(toast);
    expect(calls).toEqual(["clickThrough:false", "conceal:1", "visible:true"]);
    expect(rendered).toEqual([toast]);
    await paint();
    expect(calls.at(-1)).toBe("reveal:1");
  });

  it("a late paint of a replaced card reveals nothing", async () => {
    controller.show(makeToast({ title: "one", message: "" }));
    controller.show(makeToast({ title: "two", message: "" }));
    await paint();
    expect(calls.filter((c) => c.startsWith("reveal"))).toEqual(["reveal:2"]);
  });

  it("a leaving card is drawn leaving for its 150 ms, stays until the window is concealed, then hides", async () => {
    const toast = makeToast({ title: "t", message: "", duration: 100 });
    controller.show(toast);
    await paint();
    calls.length = 0;
    await vi.advanceTimersByTimeAsync(99);
    expect(rendered.at(-1)).toBe(toast);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["clickThrough:true"]);
    expect(controller.toast).toBeNull();
    expect(leaving.at(-1)).toBe(toast);
    await vi.advanceTimersByTimeAsync(LEAVE_MS - 1);
    expect(calls).toEqual(["clickThrough:true"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["clickThrough:true", "conceal:2"]);
    await vi.advanceTimersByTimeAsync(9);
    expect(rendered.at(-1)).toBe(toast);
    await vi.advanceTimersByTimeAsync(1);
    expect(rendered.at(-1)).toBeNull();
    await vi.advanceTimersByTimeAsync(HIDE_DELAY - LEAVE_MS - 11);
    expect(calls.at(-1)).toBe("conceal:2");
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.at(-1)).toBe("visible:false");
  });

  it("a card that comes while the last one leaves is never concealed by that leaving", async () => {
    controller.show(makeToast({ title: "one", message: "" }));
    await paint();
    controller.dismiss();
    await vi.advanceTimersByTimeAsync(50);
    const second = makeToast({ title: "two", message: "" });
    controller.show(second);
    await vi.advanceTimersByTimeAsync(LEAVE_MS + HIDE_DELAY);
    await paint();
    expect(calls.filter((c) => c.startsWith("conceal"))).toEqual(["conceal:1", "conceal:2"]);
    expect(calls.at(-1)).toBe("reveal:2");
    expect(calls).not.toContain("visible:false");
    expect(rendered.at(-1)).toBe(second);
  });

  it("a toast arriving during the hide delay keeps the window shown", async () => {
    controller.show(makeToast({ title: "t", message: "" }));
    controller.dismiss();
    await vi.advanceTimersByTimeAsync(200);
    controller.show(makeToast({ title: "u", message: "" }));
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).not.toContain("visible:false");
    expect(rendered.at(-1)?.title).toBe("u");
  });

  it("a page that starts without a card draws a faint one concealed, then hides the window", async () => {
    controller.start();
    expect(calls).toEqual(["conceal:1", "visible:true"]);
    expect(rendered).toEqual([null]);
    expect(warming).toEqual([true]);
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).not.toContain("visible:false");
    await paint();
    expect(calls).toEqual(["conceal:1", "visible:true", "reveal:1", "visible:false"]);
    expect(warming).toEqual([true, false]);
  });

  it("a card that comes before the first frame is shown, not hidden", async () => {
    controller.start();
    controller.show(makeToast({ title: "t", message: "" }));
    await paint();
    await paint();
    expect(calls).not.toContain("visible:false");
    expect(calls.filter((call) => call.startsWith("reveal:"))).toEqual(["reveal:2"]);
    expect(rendered.at(-1)?.title).toBe("t");
  });
});

describe("toast outbox", () => {
  const toast = (duration?: number) => makeToast({ title: "t", message: "", duration });

  function outbox() {
    const sent: string[] = [];
    const box = new ToastOutbox(
      async (event, payload) => void sent.push(event === "toast" ? (payload as { toast: ToastRecord }).toast.id : event),
    );
    return { box, sent };
  }

  it("sends each toast at once and again whenever the toast overlay announces itself until its time is over", () => {
    const { box, sent } = outbox();
    box.overlayReady("toast-overlay");
    const held = toast(3000);
    void box.show(held);
    box.overlayReady("pill-overlay");
    expect(sent).toEqual([held.id]);
    // Reloaded under the card, however late: its time never ran out there.
    box.overlayReady("toast-overlay");
    box.ended("another-toast");
    box.overlayReady("toast-overlay");
    expect(sent).toEqual([held.id, held.id, held.id]);
    box.ended(held.id);
    box.overlayReady("toast-overlay");
    expect(sent).toHaveLength(3);
  });

  it("a dismissed toast is not sent again", () => {
    const { box, sent } = outbox();
    void box.show(toast());
    void box.dismiss();
    box.overlayReady("toast-overlay");
    expect(sent.at(-1)).toBe("dismiss-toast");
    expect(sent).toHaveLength(2);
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
