// The pill page's two timers: the window is shown at once and hidden a
// moment after the pill stopped being visible (so a new recording right
// after the last one keeps it on screen), and the chips flash for a while
// when "main" asks, a new flash restarting the time. Each showing of the
// window is a card of its own: concealed until a frame of the pill is in
// the window, then revealed, and revealed again on a newer frame whenever
// the pill's outline may have moved, so the window keeps to what is drawn.
import type { OverlayReveal } from "../overlay-window/reveal";

export const HIDE_DELAY = 250;

export interface PillWindowControl {
  setVisible(visible: boolean): void;
}

export class PillVisibility {
  private shown: boolean | null = null;
  private hideTimer: ReturnType<typeof setTimeout> | undefined;
  private revealing = false;
  private revealAgain = false;

  constructor(
    private readonly window: PillWindowControl,
    private readonly reveal: OverlayReveal,
  ) {}

  update(visible: boolean): void {
    if (visible) {
      this.cancelHide();
      if (this.shown !== true) {
        void this.reveal.conceal();
        this.window.setVisible(true);
        this.shown = true;
        this.revealLatest(false);
      }
      return;
    }
    // Hidden at start too: the window may have been shown before this page
    // knew whether the pill belongs on screen.
    if (this.shown === false || this.hideTimer !== undefined) return;
    this.hideTimer = setTimeout(() => {
      this.hideTimer = undefined;
      this.shown = false;
      this.window.setVisible(false);
    }, HIDE_DELAY);
  }

  // The drawn pill may have changed its outline: the window takes it from
  // the next frame. Calls while one reveal is under way make one more.
  outlineChanged(): void {
    if (this.shown === true) this.revealLatest(true);
  }

  stop(): void {
    this.cancelHide();
  }

  private revealLatest(newOutline: boolean): void {
    if (this.revealing) {
      this.revealAgain = true;
      return;
    }
    this.revealing = true;
    if (newOutline) this.reveal.newOutline();
    void this.reveal.reveal().then(() => {
      this.revealing = false;
      if (!this.revealAgain) return;
      this.revealAgain = false;
      this.outlineChanged();
    });
  }

  private cancelHide(): void {
    clearTimeout(this.hideTimer);
    this.hideTimer = undefined;
  }
}

export const DEFAULT_TOOLTIP_DURATION = 2000;

export class TooltipFlash {
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly onChange: (on: boolean) => void) {}

  flash(duration: unknown): void {
    const ms = typeof duration === "number" && Number.isFinite(duration) && duration >= 0 ? duration : DEFAULT_TOOLTIP_DURATION;
    clearTimeout(this.timer);
    this.onChange(true);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.onChange(false);
    }, ms);
  }

  stop(): void {
    clearTimeout(this.timer);
  }
}
