import { describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { FakeTransport } from "../../test/fake-transport";
import { recordingCommands } from "../../test/overlay-commands";
import { OverlayReveal, markerColor, nativeOverlayCommands } from "./reveal";

// Frames the test lets pass by hand.
function manualFrames() {
  const pending: (() => void)[] = [];
  return {
    frame: () => new Promise<void>((resolve) => pending.push(resolve)),
    pass: async (count = 1) => {
      for (let i = 0; i < count; ++i) {
        pending.splice(0).forEach((resolve) => resolve());
        for (let j = 0; j < 5; ++j) await Promise.resolve();
      }
    },
  };
}

describe("overlay reveal", () => {
  it("asks at each frame until the window shows the card it concealed for", async () => {
    const { calls, commands } = recordingCommands("waiting", "waiting", "shown");
    const frames = manualFrames();
    const reveal = new OverlayReveal(commands, frames.frame, 41);
    await reveal.conceal();
    const revealed = reveal.reveal();
    await Promise.resolve();
    expect(calls).toEqual(["conceal:42"]);
    await frames.pass(3);
    await expect(revealed).resolves.toBe(true);
    expect(calls).toEqual(["conceal:42", "reveal:42", "reveal:42", "reveal:42"]);
  });

  it("a card replaced before its frame stops asking and answers false", async () => {
    const { calls, commands } = recordingCommands("waiting");
    const frames = manualFrames();
    const reveal = new OverlayReveal(commands, frames.frame, 7);
    void reveal.conceal();
    const stale = reveal.reveal();
    await frames.pass();
    void reveal.conceal();
    await frames.pass();
    await expect(stale).resolves.toBe(false);
    expect(calls).toEqual(["conceal:8", "reveal:8", "conceal:9"]);
  });

  it("answers false when the window is not shown", async () => {
    const { commands } = recordingCommands("replaced");
    const reveal = new OverlayReveal(commands, () => Promise.resolve(), 0);
    await expect(reveal.reveal()).resolves.toBe(false);
  });

  it("keeps asking however long the frame takes, until the card is concealed", async () => {
    const { calls, commands } = recordingCommands("waiting");
    const frames = manualFrames();
    let clock = 0;
    const now = vi.spyOn(performance, "now").mockImplementation(() => clock);
    const reveal = new OverlayReveal(commands, () => ((clock += 20), frames.frame()), 0);
    const revealed = reveal.reveal();
    await frames.pass(600); // twelve seconds of frames
    expect(calls.filter((call) => call === "reveal:0")).toHaveLength(600);
    void reveal.conceal();
    await frames.pass();
    await expect(revealed).resolves.toBe(false);
    expect(calls.slice(-1)).toEqual(["conceal:1"]);
    now.mockRestore();
  });

  it("a new outline asks for a newer frame of the same card", async () => {
    const { calls, commands } = recordingCommands();
    const reveal = new OverlayReveal(commands, () => Promise.resolve(), 10);
    await reveal.conceal();
    await reveal.reveal();
    reveal.newOutline();
    await expect(reveal.reveal()).resolves.toBe(true);
    expect(calls).toEqual(["conceal:11", "reveal:11", "reveal:12"]);
  });

  it("numbers wrap at 32 bits, tell the marker, and a failed reveal answers false", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const calls: string[] = [];
    const reveal = new OverlayReveal(
      { conceal: async (n) => void calls.push(`conceal:${n}`), reveal: () => Promise.reject("window gone") },
      () => Promise.resolve(),
      0xffff_ffff,
    );
    const told = vi.fn();
    reveal.subscribe(told);
    await reveal.conceal();
    reveal.newOutline();
    expect(calls).toEqual(["conceal:0"]);
    expect(reveal.sequence).toBe(1);
    expect(told).toHaveBeenCalledTimes(2);
    await expect(reveal.reveal()).resolves.toBe(false);
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });

  it("the native commands name the window and the card", async () => {
    const native = new FakeTransport("toast-overlay");
    native.replies.set("conceal_overlay_window", () => null);
    native.replies.set("reveal_overlay_window", () => "waiting");
    setTransport(native);
    const commands = nativeOverlayCommands("toast-overlay");
    await commands.conceal(5);
    await expect(commands.reveal(5)).resolves.toBe("waiting");
    native.replies.set("reveal_overlay_window", () => "something else");
    await expect(commands.reveal(5)).resolves.toBe("replaced");
    setTransport(null);
    expect(native.callsTo("conceal_overlay_window")).toEqual([{ label: "toast-overlay", sequence: 5 }]);
    expect(native.callsTo("reveal_overlay_window")[0]).toEqual({ label: "toast-overlay", sequence: 5 });
  });
});

describe("card marker", () => {
  it.each([
    [0x000, "rgb(8, 8, 8)"],
    [0xabc, "rgb(168, 184, 200)"],
    [0x12fff, "rgb(248, 248, 248)"], // only the low three digits
  ])("card %i is painted %s", (card, color) => {
    expect(markerColor(card)).toBe(color);
  });
});
