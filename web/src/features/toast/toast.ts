// Notification cards shown in the toast overlay window. "main" builds the
// record and sends it; the overlay shows one card at a time and tells the
// native side when clicks must pass through and when to hide the window.
import { emitTo } from "../../bridge";
import type { MessageDescriptor } from "../../i18n";

export const TOAST_WINDOW = "toast-overlay";
export const DEFAULT_TOAST_DURATION = 3000;
export const HIDE_DELAY = 300;

export type ToastAction = "confirm_cancel_transcription" | "open_agent_settings" | "surface_window";

export const TOAST_ACTION_LABELS: Record<ToastAction, MessageDescriptor> = {
  confirm_cancel_transcription: { id: "yes_cancel", defaultMessage: "Yes, cancel" },
  open_agent_settings: { id: "fix", defaultMessage: "Fix" },
  surface_window: { id: "open", defaultMessage: "Open" },
};

export interface ToastRecord {
  id: string;
  title: string;
  message: string;
  toastType: "info" | "error";
  duration?: number;
  action?: string;
}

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

export function showToast(request: ToastRequest): Promise<void> {
  return emitTo(TOAST_WINDOW, "toast", { toast: makeToast(request) });
}

export function dismissToast(): Promise<void> {
  return emitTo(TOAST_WINDOW, "dismiss-toast", {});
}

export interface ToastWindowControl {
  setClickThrough(clickThrough: boolean): void;
  setVisible(visible: boolean): void;
}

// The overlay's timing: each shown toast gets its own full duration, the
// window lets clicks through while no card is shown and hides a moment after
// the last card left, unless a new one arrives first.
export class ToastController {
  private current: ToastRecord | null = null;
  private clearTimer: ReturnType<typeof setTimeout> | undefined;
  private hideTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly window: ToastWindowControl,
    private readonly onChange: (toast: ToastRecord | null) => void = () => undefined,
  ) {}

  get toast(): ToastRecord | null {
    return this.current;
  }

  show(toast: ToastRecord): void {
    const sameTimer =
      this.current !== null && this.current.id === toast.id && this.current.duration === toast.duration;
    const wasEmpty = this.current === null;
    this.current = toast;
    if (!sameTimer) {
      clearTimeout(this.clearTimer);
      this.clearTimer = setTimeout(() => this.dismiss(), toast.duration ?? DEFAULT_TOAST_DURATION);
    }
    clearTimeout(this.hideTimer);
    this.hideTimer = undefined;
    if (wasEmpty) this.window.setClickThrough(false);
    this.window.setVisible(true);
    this.onChange(toast);
  }

  dismiss(): void {
    clearTimeout(this.clearTimer);
    this.clearTimer = undefined;
    if (this.current === null) return;
    this.current = null;
    this.window.setClickThrough(true);
    clearTimeout(this.hideTimer);
    this.hideTimer = setTimeout(() => {
      this.hideTimer = undefined;
      this.window.setVisible(false);
    }, HIDE_DELAY);
    this.onChange(null);
  }

  stop(): void {
    clearTimeout(this.clearTimer);
    clearTimeout(this.hideTimer);
  }
}
