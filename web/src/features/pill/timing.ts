// The pill page's two timers: the window is shown at once and hidden a
// moment after the pill stopped being visible (so a new recording right
// after the last one keeps it on screen), and the chips flash for a while
// when "main" asks, a new flash restarting the time.
export const HIDE_DELAY = 250;

export interface PillWindowControl {
  setVisible(visible: boolean): void;
}

export class PillVisibility {
  private shown: boolean | null = null;
  private hideTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly window: PillWindowControl) {}

  update(visible: boolean): void {
    if (visible) {
      this.cancelHide();
      if (this.shown !== true) this.window.setVisible(true);
      this.shown = true;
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

  stop(): void {
    this.cancelHide();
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
