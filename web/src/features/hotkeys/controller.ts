// Press and release timing of one recording action: a press starts it; a
// quick tap locks it (hands-free) and the next tap stops it; a long hold is
// push-to-talk and stops on release.

export const LOCK_TAP_MS = 500;

export interface ControllerCallbacks {
  activate(): void;
  deactivate(): void;
}

export class HotkeyActionController {
  private active = false;
  private locked = false;
  pressTimestamp: number | null = null;
  lastReleaseTimestamp: number | null = null;
  private toggleInProgress = false;

  constructor(
    private readonly callbacks: ControllerCallbacks,
    private readonly now: () => number = Date.now,
  ) {}

  get isActive(): boolean {
    return this.active;
  }
  get isLocked(): boolean {
    return this.locked;
  }
  get hasHadRelease(): boolean {
    return this.lastReleaseTimestamp !== null;
  }

  handlePress(): void {
    this.pressTimestamp = this.now();
    if (this.active) return;
    this.active = true;
    this.callbacks.activate();
  }

  handleRelease(): void {
    const now = this.now();
    this.lastReleaseTimestamp = now;
    if (!this.active) return;
    const held = this.pressTimestamp === null ? 0 : now - this.pressTimestamp;
    if (held < LOCK_TAP_MS) {
      if (this.locked) this.deactivate();
      else this.locked = true;
      return;
    }
    if (!this.locked) this.deactivate();
  }

  toggle(): void {
    if (this.toggleInProgress) return;
    this.toggleInProgress = true;
    try {
      if (this.active) {
        this.deactivate();
        return;
      }
      this.locked = true;
      this.lastReleaseTimestamp = this.now();
      this.active = true;
      this.callbacks.activate();
    } finally {
      this.toggleInProgress = false;
    }
  }

  reset(): void {
    this.lastReleaseTimestamp = null;
    this.deactivate();
  }

  forceReset(): void {
    this.active = false;
    this.locked = false;
    this.pressTimestamp = null;
  }

  dispose(): void {
    this.forceReset();
  }

  private deactivate(): void {
    const wasActive = this.active;
    this.active = false;
    this.locked = false;
    this.pressTimestamp = null;
    if (wasActive) this.callbacks.deactivate();
  }
}
