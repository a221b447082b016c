// Where the pill's level bars go, for the window that paints them. The page
// lays the pill out; the window draws the bars over it and moves them at
// each level report by itself, so a report costs the page nothing and no
// frame of it. The page says where the bars' box lies in the window, the
// pill's inside they are cut to, how opaque the pill is, what the dictation
// does and the two colours, and says it again whenever any of it changes.
import { invoke } from "../../bridge";

export type LevelBarsMode = "still" | "recording" | "loading";

export interface LevelBarsClip {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}

export interface LevelBarsPlacement {
  x: number;
  y: number;
  width: number;
  height: number;
  clip: LevelBarsClip;
  covers: LevelBarsClip[];
  opacity: number;
  scale: number;
  mode: LevelBarsMode;
  signalColor: string;
  processingColor: string;
}

export interface LevelBarsLook {
  width: number;
  height: number;
  mode: LevelBarsMode;
  signalColor: string;
  processingColor: string;
  // The ids of elements the page draws over the bars (a button on the
  // pill's edge): the bars are left out where they lie.
  coveredBy?: readonly string[];
}

const px = (value: string) => {
  const number = parseFloat(value);
  return Number.isFinite(number) ? number : 0;
};

const radiusOf = (style: CSSStyleDeclaration) => px(style.borderTopLeftRadius || style.borderRadius);

// The placement of the bars drawn in `box`, cut to the inside of the
// element that holds it (inside its border, with its rounded corners) but
// for the elements drawn over them, and as opaque as the box is with all
// its ancestors.
export function measureLevelBars(box: HTMLElement, look: LevelBarsLook): LevelBarsPlacement {
  const { coveredBy = [], ...shown } = look;
  const view = box.ownerDocument.defaultView ?? window;
  const rect = box.getBoundingClientRect();
  const holder = box.parentElement ?? box;
  const outer = holder.getBoundingClientRect();
  const style = view.getComputedStyle(holder);
  const border = px(style.borderTopWidth);
  const clip = {
    x: outer.left + border,
    y: outer.top + border,
    width: Math.max(0, outer.width - 2 * border),
    height: Math.max(0, outer.height - 2 * border),
    radius: Math.max(0, radiusOf(style) - border),
  };
  const covers: LevelBarsClip[] = [];
  for (const id of coveredBy) {
    const cover = box.ownerDocument.getElementById(id);
    if (!cover) continue;
    const at = cover.getBoundingClientRect();
    covers.push({ x: at.left, y: at.top, width: at.width, height: at.height, radius: radiusOf(view.getComputedStyle(cover)) });
  }
  let opacity = 1;
  for (let element: Element | null = box; element; element = element.parentElement) {
    const own = parseFloat(view.getComputedStyle(element).opacity);
    if (Number.isFinite(own)) opacity *= own;
  }
  const scale = view.devicePixelRatio > 0 ? view.devicePixelRatio : 1;
  return { x: rect.left, y: rect.top, ...shown, clip, covers, opacity: Math.max(0, Math.min(1, opacity)), scale };
}

export type PlaceLevelBars = (bars: LevelBarsPlacement | null) => Promise<unknown>;

const placeNatively: PlaceLevelBars = (bars) => invoke("set_pill_level_bars", { bars });

// Sends a placement only when it differs from the last one sent; clear()
// takes the bars away once.
export class LevelBarsPlacer {
  private sent: string | null = null;

  constructor(private readonly place: PlaceLevelBars = placeNatively) {}

  update(placement: LevelBarsPlacement): void {
    const text = JSON.stringify(placement);
    if (text === this.sent) return;
    this.sent = text;
    this.send(placement);
  }

  clear(): void {
    if (this.sent === null) return;
    this.sent = null;
    this.send(null);
  }

  private send(bars: LevelBarsPlacement | null): void {
    this.place(bars).catch((error) => console.warn("set_pill_level_bars failed:", error));
  }
}

// Calls `measure` at every frame while a transition runs anywhere in the
// document (the pill growing, fading in or out) and when the window is
// resized. A transition whose element went away never reports its end, so
// frames are followed at most FOLLOW_MS past the last start. Returns the
// stop.
const FOLLOW_MS = 500;

export function followLayout(doc: Document, measure: () => void): () => void {
  const view = doc.defaultView ?? window;
  let running = 0;
  let frame = 0;
  let until = 0;
  const follow = () => {
    measure();
    frame = running > 0 && performance.now() < until ? view.requestAnimationFrame(follow) : 0;
  };
  const started = () => {
    running += 1;
    until = performance.now() + FOLLOW_MS;
    if (!frame) frame = view.requestAnimationFrame(follow);
  };
  const ended = () => {
    running = Math.max(0, running - 1);
    measure();
  };
  doc.addEventListener("transitionrun", started);
  doc.addEventListener("transitionend", ended);
  doc.addEventListener("transitioncancel", ended);
  view.addEventListener("resize", measure);
  return () => {
    doc.removeEventListener("transitionrun", started);
    doc.removeEventListener("transitionend", ended);
    doc.removeEventListener("transitioncancel", ended);
    view.removeEventListener("resize", measure);
    if (frame) view.cancelAnimationFrame(frame);
  };
}
