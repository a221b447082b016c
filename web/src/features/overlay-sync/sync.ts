// Keeps the overlay windows' stores current from "main". Each mirrored slice
// that is a new object is compared by value with what was last sent; changes
// made in one task are gathered into one send per slice, in the order the
// slices changed. The gathering waits for the end of the task, not for a
// display frame: "main" is hidden most of its life (started at login, closed
// to the tray), and a hidden page gets no frames, so what it loaded would
// never reach the pill. Only the slices the overlays read are mirrored, and
// secrets are taken out first.
import type { AppState } from "../../state/store";

export const OVERLAY_WINDOWS = ["pill-overlay", "toast-overlay"] as const;

export const MIRRORED_SLICES = [
  "activeRecordingMode",
  "hotkeyById",
  "pillConversationId",
  "translationTargetOverride",
  "assistantInputMode",
  "chatMessageById",
  "chatMessageIdsByConversationId",
  "userPrefs",
  "userById",
  "auth",
  "onboarding",
  "toneById",
  "enterpriseConfig",
  "toolPermissionById",
  "toolInfoById",
  "streamingMessageById",
  "colorTheme",
  "transcriptionReadiness",
] as const satisfies readonly (keyof AppState)[];

export type MirroredSlice = (typeof MIRRORED_SLICES)[number];
export type SyncPayload = Partial<Pick<AppState, MirroredSlice>>;

// Field names that never leave "main": the overlays show none of them.
const SECRET_FIELDS = new Set(["openclawToken", "keyFull", "apiKey", "token", "accessToken", "refreshToken", "idToken"]);

export function withoutSecrets<T>(value: T): T {
  if (Array.isArray(value)) return value.map(withoutSecrets) as T;
  if (value === null || typeof value !== "object") return value;
  const out: Record<string, unknown> = {};
  for (const [key, field] of Object.entries(value)) {
    if (!SECRET_FIELDS.has(key)) out[key] = withoutSecrets(field);
  }
  return out as T;
}

export function snapshot(state: AppState): SyncPayload {
  const payload: Record<string, unknown> = {};
  for (const slice of MIRRORED_SLICES) payload[slice] = withoutSecrets(state[slice]);
  return payload as SyncPayload;
}

export type Send = (label: string, payload: SyncPayload) => Promise<void>;
export type Schedule = (run: () => void) => void;

export class OverlaySync {
  private lastSent = new Map<MirroredSlice, string>();
  // The slice values last compared: the store replaces a slice's object
  // whenever it changes, so an unchanged reference needs no comparison.
  private lastSeen = new Map<MirroredSlice, unknown>();
  private changed: MirroredSlice[] = [];
  private scheduled = false;

  constructor(
    private readonly getState: () => AppState,
    private readonly send: Send,
    private readonly schedule: Schedule = (run) => queueMicrotask(run),
  ) {}

  // Called after every store change; the first value of each slice counts as
  // a change.
  noteChange(): void {
    const state = this.getState();
    for (const slice of MIRRORED_SLICES) {
      if (this.lastSeen.has(slice) && this.lastSeen.get(slice) === state[slice]) continue;
      this.lastSeen.set(slice, state[slice]);
      const text = JSON.stringify(withoutSecrets(state[slice])) ?? "undefined";
      if (this.lastSent.get(slice) === text) continue;
      this.lastSent.set(slice, text);
      if (!this.changed.includes(slice)) this.changed.push(slice);
    }
    if (this.changed.length > 0 && !this.scheduled) {
      this.scheduled = true;
      this.schedule(() => this.flush());
    }
  }

  // "overlay_ready" from an overlay: the whole mirror to that window.
  overlayReady(label: unknown): void {
    if (typeof label !== "string" || !(OVERLAY_WINDOWS as readonly string[]).includes(label)) return;
    this.deliver(label, snapshot(this.getState()));
  }

  private flush(): void {
    this.scheduled = false;
    const slices = this.changed;
    this.changed = [];
    const state = this.getState();
    for (const slice of slices) {
      const payload = { [slice]: withoutSecrets(state[slice]) } as SyncPayload;
      for (const label of OVERLAY_WINDOWS) this.deliver(label, payload);
    }
  }

  private deliver(label: string, payload: SyncPayload): void {
    this.send(label, payload).catch((error: unknown) => console.warn(`overlay_sync to ${label} failed:`, error));
  }
}

// The overlay side: each named slice replaces the store's.
export function mergeSync(draft: AppState, payload: unknown): void {
  if (payload === null || typeof payload !== "object") return;
  const target = draft as unknown as Record<string, unknown>;
  for (const [slice, value] of Object.entries(payload)) {
    if ((MIRRORED_SLICES as readonly string[]).includes(slice)) target[slice] = value;
  }
}
