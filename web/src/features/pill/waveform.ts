// The level waveform's motion: each level report (about every 48 ms) moves a
// target, and each step glides the drawn level toward it and shifts the bar
// history one place left. A step is taken per report while recording and at
// the same pace while loading, when a slow pulse replaces the level, so the
// pill is drawn at most some 20 times a second instead of at the display's
// rate, and not at all while a step leaves every bar as it was drawn.
export const BAR_WIDTH = 3;
export const BAR_GAP = 2;
// The pace of the steps: the native side's level interval.
export const STEP_MS = 48;
// How far a step moves the drawn level toward the target, how much of the
// target is left for the next step, and how far the loading pulse turns.
const GLIDE = 0.7;
const DECAY = 0.64;
const PULSE_TURN = 0.48;

export function barCount(width: number): number {
  return Math.max(6, Math.floor(width / (BAR_WIDTH + BAR_GAP)));
}

// The target a level report sets: loud bands count more than the average.
export function levelTarget(levels: readonly number[]): number | null {
  if (levels.length === 0) return null;
  let sum = 0;
  let max = 0;
  for (const raw of levels) {
    const level = Number.isFinite(raw) ? raw : 0;
    sum += level;
    max = Math.max(max, level);
  }
  const input = Math.min(1, (sum / levels.length) * 0.6 + max * 0.8);
  return Math.min(1, Math.sqrt(input) * 1.3);
}

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
  opacity: number;
}

// Bars centred in a box of `width` x `height`, from the history samples.
export function layoutBars(history: readonly number[], width: number, height: number): Bar[] {
  const n = history.length;
  const total = n * BAR_WIDTH + (n - 1) * BAR_GAP;
  const left = (width - total) / 2;
  const least = Math.max(2, height * 0.08);
  return history.map((sample, i) => {
    const h = Math.min(height, Math.max(least, sample * height));
    return {
      x: left + i * (BAR_WIDTH + BAR_GAP),
      y: (height - h) / 2,
      width: BAR_WIDTH,
      height: h,
      opacity: 0.35 + (0.65 * i) / Math.max(1, n - 1),
    };
  });
}

// How finely a drawn bar height is told apart, in pixels: a bar that would
// move by less keeps its drawing.
const HEIGHT_GRAIN = 0.25;

// The share of the full height each bar is drawn at (its vertical scale).
export function barScales(history: readonly number[], height: number): number[] {
  const least = Math.max(2, height * 0.08);
  return history.map((sample) => Math.min(height, Math.max(least, sample * height)) / height);
}

// The bars of a box `height` high that move by a height grain or more
// between two drawings (all of them when the count changed).
export function changedBars(drawn: readonly number[], next: readonly number[], height: number): number[] {
  if (drawn.length !== next.length) return next.map((_, i) => i);
  const changed: number[] = [];
  next.forEach((scale, i) => {
    if (Math.abs(scale - drawn[i]) * height >= HEIGHT_GRAIN) changed.push(i);
  });
  return changed;
}

const FLOOR = 0.0005;
const TWO_PI = Math.PI * 2;

export class WaveformModel {
  readonly history: number[];
  level = 0;
  target = 0;
  phase = 0;

  constructor(readonly bars: number) {
    this.history = new Array<number>(bars).fill(0);
  }

  pushLevels(levels: readonly number[]): void {
    const target = levelTarget(levels);
    if (target !== null) this.target = target;
  }

  // One step. False when neither active nor processing: the model is then
  // flat and the animation should stop.
  step(active: boolean, processing: boolean): boolean {
    if (!active && !processing) {
      this.reset();
      return false;
    }
    this.level += (this.target - this.level) * GLIDE;
    this.target *= DECAY;
    if (this.level < FLOOR) this.level = 0;
    if (this.target < FLOOR) this.target = 0;
    this.phase = (this.phase + PULSE_TURN) % TWO_PI;
    const sample = processing && !active ? 0.14 * (1 + Math.sin(this.phase / 0.55)) : this.level;
    this.history.shift();
    this.history.push(sample);
    return true;
  }

  reset(): void {
    this.history.fill(0);
    this.level = 0;
    this.target = 0;
    this.phase = 0;
  }
}

// A change of the bars' colour (recording to loading) fades over this long.
export const COLOR_FADE_MS = 260;

function rgbOf(color: string): [number, number, number] | null {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  return match ? [parseInt(match[1], 16), parseInt(match[2], 16), parseInt(match[3], 16)] : null;
}

// The colour `now` of a fade from `from` to `to` begun at `start`: the two
// mixed by the time gone, `to` once the fade is over. Colours other than
// #rrggbb do not mix and switch at once.
export function fadeColor(fade: { from: string; to: string; start: number }, now: number): string {
  const share = (now - fade.start) / COLOR_FADE_MS;
  if (share >= 1 || fade.from === fade.to) return fade.to;
  const from = rgbOf(fade.from);
  const to = rgbOf(fade.to);
  if (!from || !to) return fade.to;
  const t = Math.max(0, share);
  const channel = (i: number) => Math.round(from[i] + (to[i] - from[i]) * t).toString(16).padStart(2, "0");
  return `#${channel(0)}${channel(1)}${channel(2)}`;
}
