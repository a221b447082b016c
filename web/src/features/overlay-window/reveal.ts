// When an overlay window's pixels may show. A shown overlay stays concealed
// (mapped, painting, invisible) until the window holds a frame of the card
// it is shown for; without a compositing manager the native side then cuts
// the window to the painted pixels, so the transparent rest of the window
// never stands on screen as a dark box, and the window never flashes the
// card it showed last time. The page numbers what it draws: a new card (a
// toast, one showing of the pill) takes a new number and conceals the
// window, a new outline of the same card takes a new number only. Every
// frame carries the number it was drawn with (the RevealMarker), so the
// native side can tell a frame of this card, and of its latest outline,
// from an earlier one still in the window.
import { invoke } from "../../bridge";

// "shown": a frame with the number asked for is on screen; "waiting": the
// window still holds an earlier frame; "replaced": another card is current
// or the window is not shown.
export type RevealState = "shown" | "waiting" | "replaced";

export interface OverlayWindowCommands {
  conceal(sequence: number): Promise<void>;
  reveal(sequence: number): Promise<RevealState>;
}

export function nativeOverlayCommands(label: string): OverlayWindowCommands {
  return {
    conceal: (sequence) => invoke<null>("conceal_overlay_window", { label, sequence }).then(() => undefined),
    reveal: (sequence) =>
      invoke<string>("reveal_overlay_window", { label, sequence }).then((state) =>
        state === "shown" || state === "waiting" ? state : "replaced",
      ),
  };
}

export type AnimationFrame = () => Promise<void>;
export const animationFrame: AnimationFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Numbers fit the native side's 32 bits and wrap (it compares them as
// serial numbers). A page starts at a random one so a reveal left over from
// before a reload never matches a new card.
const nextNumber = (n: number) => (n + 1) % 0x1_0000_0000;

export class OverlayReveal {
  private current: number; // what frames are marked with now
  private card: number; // what the current card began with
  private listeners = new Set<() => void>();

  constructor(
    private readonly commands: OverlayWindowCommands,
    private readonly frame: AnimationFrame = animationFrame,
    start = Math.floor(Math.random() * 0x4000_0000),
  ) {
    this.current = start;
    this.card = start;
  }

  get sequence(): number {
    return this.current;
  }

  // For the marker: told whenever the number changes.
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  // A new card: the window's pixels go at once. Resolves when the native
  // side has concealed them; a failure is written to the console.
  conceal(): Promise<void> {
    this.renumber();
    this.card = this.current;
    return this.commands.conceal(this.current).catch((error: unknown) => console.warn("conceal_overlay_window failed:", error));
  }

  // The card's outline is about to change: frames drawn from here on carry
  // a new number, so a reveal waits for one of them.
  newOutline(): void {
    this.renumber();
  }

  // Shows the current card once a frame with the latest number reached the
  // window, asking at each animation frame for as long as the card is
  // current (the first card of a page can take seconds to paint on a loaded
  // machine): true when it is on screen, false when another card came
  // first, the window is not shown or the reveal failed.
  async reveal(): Promise<boolean> {
    const card = this.card;
    for (;;) {
      await this.frame();
      if (card !== this.card) return false;
      let state: RevealState;
      try {
        state = await this.commands.reveal(this.current);
      } catch (error) {
        console.warn("reveal_overlay_window failed:", error);
        return false;
      }
      if (state !== "waiting") return state === "shown";
    }
  }

  private renumber(): void {
    this.current = nextNumber(this.current);
    for (const listener of this.listeners) listener();
  }
}

// The marker's colour for a number: its three low hexadecimal digits as
// red, green and blue, each 16 × digit + 8 (the native side reads it back
// from the frame and keeps the marker's square out of the window's shape).
export const MARKER_SIZE = 3;
export function markerColor(sequence: number): string {
  const digit = (shift: number) => ((sequence >> shift) & 0xf) * 16 + 8;
  return `rgb(${digit(8)}, ${digit(4)}, ${digit(0)})`;
}
