// Notification cards shown in the toast overlay window. "main" builds the
// record and sends it; the overlay shows one card at a time and tells the
// native side when clicks must pass through, when to hide the window and
// when the card is painted and may show.
import { emitTo } from "../../bridge";
import type { MessageDescriptor } from "../../i18n";
import type { OverlayReveal } from "../overlay-window/reveal";
import type { ToastRecord } from "../../state/toast-record";

export const TOAST_WINDOW = "toast-overlay";
export const DEFAULT_TOAST_DURATION = 3000;
export const HIDE_DELAY = 300;
// An ending card leaves over LEAVE_MS, drawn that long after it ended.
export const LEAVE_MS = 150;

export type ToastAction = "confirm_cancel_transcription" | "open_agent_settings" | "surface_window";

export const TOAST_ACTION_LABELS: Record<ToastAction, MessageDescriptor> = {
  confirm_cancel_transcription: { id: "yes_cancel", defaultMessage: "Yes, cancel" },
  open_agent_settings: { id: "fix", defaultMessage: "Fix" },
  surface_window: { id: "open", defaultMessage: "Open" },
};

export type { ToastRecord } from "../../state/toast-record";

export interface ToastRequest {
  title: string;
  message: string;
  toastType?: "info" | "error";
  duration?: number;
  action?: string;
}

export function makeToast(request: ToastRequest, now = Date.now()): ToastRecord {
  const toast: ToastRecord = {
    id: `toast-${now}-${Math.random().toString(36).slice(2, 10)}`,
    title: request.title,
    message: request.message,
    toastType: request.toastType ?? "info",
  };
  if (request.duration !== undefined) toast.duration = request.duration;
  if (request.action !== undefined) toast.action = request.action;
  return toast;
}

export function isToastAction(action: unknown): action is ToastAction {
  return typeof action === "string" && action in TOAST_ACTION_LABELS;
}

// "main"'s side: each toast is sent at once and the latest is also kept,
// since an event reaches only a page that already listens and the overlay's
// page may still be loading (a loaded machine starts it well after the main
// window, and a reload takes seconds there). The overlay tells when a card's
// time is over ("toast_ended"): until then, whenever the overlay announces
// itself ("overlay_ready"), the kept toast goes again, however long ago it
// was sent, since a page reloaded under it took the card off the screen
// before its time was up (or before it ever reached it). The overlay takes
// a toast it already shows as the same card.
export class ToastOutbox {
  private latest: ToastRecord | null = null;

  constructor(private readonly send: (event: string, payload: unknown) => Promise<void>) {}

  show(toast: ToastRecord): Promise<void> {
    this.latest = toast;
    return this.send("toast", { toast });
  }

  dismiss(): Promise<void> {
    this.latest = null;
    return this.send("dismiss-toast", {});
  }

  ended(id: unknown): void {
    if (this.latest !== null && this.latest.id === id) this.latest = null;
  }

  overlayReady(label: unknown): void {
    if (label !== TOAST_WINDOW || this.latest === null) return;
    this.send("toast", { toast: this.latest }).catch((error: unknown) => console.warn("toast resend failed:", error));
  }
}

export const toastOutbox = new ToastOutbox((event, payload) => emitTo(TOAST_WINDOW, event, payload));

export function showToast(request: ToastRequest): Promise<void> {
  return toastOutbox.show(makeToast(request));
}

export function dismissToast(): Promise<void> {
  return toastOutbox.dismiss();
}

export interface ToastWindowControl {
  setClickThrough(clickThrough: boolean): void;
  setVisible(visible: boolean): void;
}

// The longest a card waits for its reveal before its time starts anyway, so
// a window that never answers cannot keep a card for ever.
export const REVEAL_WAIT = 5000;

// The overlay's timing: each card's time starts once it is on screen and
// runs its full duration; the window lets clicks through while no card is
// shown and hides a moment after the last card left, unless a new one
// arrives first. A new card conceals the window until the page painted it;
// an ending card is drawn leaving for LEAVE_MS, then the window is concealed
// and only then the card leaves the document, so neither the card before nor
// an empty window ever shows.
export class ToastController {
  private current: ToastRecord | null = null;
  private timed: string | null = null; // the card whose time runs
  private clearTimer: ReturnType<typeof setTimeout> | undefined;
  private hideTimer: ReturnType<typeof setTimeout> | undefined;
  private revealTimer: ReturnType<typeof setTimeout> | undefined;
  private leaveTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly window: ToastWindowControl,
    private readonly reveal: OverlayReveal,
    // The card to draw: the current one, or with `leaving` the one that just
    // ended (no card is current then).
    private readonly onChange: (toast: ToastRecord | null, leaving?: boolean) => void = () => undefined,
    // The card's time started: it is on screen (or its reveal wait ran out).
    private readonly onTimed: (toast: ToastRecord) => void = () => undefined,
    // True while the page's first frame with a card in it is being drawn.
    private readonly onWarmUp: (warming: boolean) => void = () => undefined,
  ) {}

  get toast(): ToastRecord | null {
    return this.current;
  }

  // The page started. The first frame a page draws with a card in it is by
  // far its slowest (over a second on a two-core machine), so one is drawn
  // now, too faint to show, in the concealed window; once it is in, the
  // window the setup step showed goes, unless a card came meanwhile.
  start(): void {
    if (this.current !== null) return;
    void this.reveal.conceal();
    this.window.setVisible(true);
    this.onWarmUp(true);
    this.onChange(null);
    void this.reveal.reveal().then(() => {
      this.onWarmUp(false);
      if (this.current === null && this.hideTimer === undefined) this.window.setVisible(false);
    });
  }

  show(toast: ToastRecord): void {
    const previous = this.current;
    this.current = toast;
    clearTimeout(this.hideTimer);
    this.hideTimer = undefined;
    clearTimeout(this.leaveTimer);
    this.leaveTimer = undefined;
    if (previous === null) this.window.setClickThrough(false);
    if (previous !== null && previous.id === toast.id) {
      this.onChange(toast);
      if (this.timed === toast.id && previous.duration !== toast.duration) this.startTime(toast);
      return;
    }
    this.stopTime();
    void this.reveal.conceal();
    this.window.setVisible(true);
    this.onChange(toast);
    const start = () => {
      if (this.current?.id !== toast.id || this.timed === toast.id) return;
      this.startTime(this.current);
    };
    this.revealTimer = setTimeout(start, REVEAL_WAIT);
    void this.reveal.reveal().then(start);
  }

  dismiss(): void {
    this.stopTime();
    const leaving = this.current;
    if (leaving === null) return;
    this.current = null;
    this.window.setClickThrough(true);
    this.onChange(leaving, true);
    this.leaveTimer = setTimeout(() => {
      this.leaveTimer = undefined;
      void this.reveal.conceal().then(() => {
        if (this.current === null) this.onChange(null);
      });
    }, LEAVE_MS);
    clearTimeout(this.hideTimer);
    this.hideTimer = setTimeout(() => {
      this.hideTimer = undefined;
      this.window.setVisible(false);
    }, HIDE_DELAY);
  }

  stop(): void {
    this.stopTime();
    clearTimeout(this.hideTimer);
    clearTimeout(this.leaveTimer);
  }

  private startTime(toast: ToastRecord): void {
    this.stopTime();
    this.timed = toast.id;
    this.clearTimer = setTimeout(() => this.dismiss(), toast.duration ?? DEFAULT_TOAST_DURATION);
    this.onTimed(toast);
  }

  private stopTime(): void {
    clearTimeout(this.clearTimer);
    clearTimeout(this.revealTimer);
    this.clearTimer = undefined;
    this.revealTimer = undefined;
    this.timed = null;
  }
}
