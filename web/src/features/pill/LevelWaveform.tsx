// The live level bars inside the recording pill, drawn on a canvas of their
// own layer: a step repaints the canvas alone, not the pill's body and glow
// beneath it, and costs the page no style or layout work (bars as SVG
// elements took both at every step). While recording, the pill's page
// follows the levels, straight to the bars and not through the store, and
// each report takes one step; while loading, a pulse steps at the same pace.
// A step redraws the bars only when one of them moved, and not at all when
// none did (a quiet microphone leaves the pill still). Otherwise nothing
// runs and the bars lie flat.
//
// What a step costs is the engine's frame, not this drawing: in the CPU
// bench's bare pages a frame that moves a single pixel costs as much as
// this canvas, and bars moved by transform: scaleY on layers of their own
// cost more (the compositor draws 24 more layers). Only fewer frames, or
// frames without accelerated compositing, which a transparent overlay
// cannot use, cost less.
import { useEffect, useRef } from "react";
import { useAppStoreApi } from "../../state/context";
import { followRecordingLevels } from "../dictation/level-feed";
import { COLOR_FADE_MS, STEP_MS, WaveformModel, barCount, barScales, changedBars, fadeColor, layoutBars } from "./waveform";

export interface LevelWaveformProps {
  width: number;
  height: number;
  active: boolean;
  processing: boolean;
  signalColor: string;
  processingColor: string;
}

// The colour the bars fade from and when the fade began.
interface Fade {
  from: string;
  to: string;
  start: number;
}

export function LevelWaveform({ width, height, active, processing, signalColor, processingColor }: LevelWaveformProps) {
  const store = useAppStoreApi();
  const bars = barCount(width);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const model = useRef<WaveformModel | null>(null);
  if (model.current === null || model.current.bars !== bars) model.current = new WaveformModel(bars);
  // The scales the bars are drawn at now; none before the first drawing.
  const drawn = useRef<number[]>([]);
  const color = processing && !active ? processingColor : signalColor;
  const fade = useRef<Fade>({ from: color, to: color, start: -Infinity });
  if (fade.current.to !== color) {
    const now = performance.now();
    fade.current = { from: fadeColor(fade.current, now), to: color, start: now };
  }
  const scale = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;

  useEffect(() => {
    const current = model.current!;
    const layout = layoutBars(new Array<number>(bars).fill(0), width, height);
    const paint = (scales: readonly number[]) => {
      const context = canvas.current?.getContext("2d");
      if (!context) return;
      context.setTransform(scale, 0, 0, scale, 0, 0);
      context.clearRect(0, 0, width, height);
      context.fillStyle = fadeColor(fade.current, performance.now());
      layout.forEach((bar, i) => {
        // Top and bottom on whole device pixels, as the page draws a shape's
        // edges: a bar at the floor is a crisp dot, not a blurred one.
        const h = scales[i] * height;
        const top = Math.round(((height - h) / 2) * scale) / scale;
        const bottom = Math.round(((height + h) / 2) * scale) / scale;
        context.globalAlpha = bar.opacity;
        context.beginPath();
        context.roundRect(bar.x, top, bar.width, bottom - top, bar.width / 2);
        context.fill();
      });
      context.globalAlpha = 1;
    };
    const draw = () => {
      const next = barScales(current.history, height);
      const fading = performance.now() - fade.current.start < COLOR_FADE_MS + STEP_MS;
      if (!fading && changedBars(drawn.current, next, height).length === 0) return;
      // A bar that moved by less than a grain keeps the height it is drawn at.
      const shown = drawn.current.length === next.length ? drawn.current.slice() : next.slice();
      for (const i of changedBars(drawn.current, next, height)) shown[i] = next[i];
      drawn.current = shown;
      paint(shown);
    };
    // A new colour is faded in over the steps; one drawing now starts it.
    drawn.current = [];
    draw();
    if (active) {
      return followRecordingLevels(store, (levels) => {
        current.pushLevels(levels);
        current.step(true, false);
        draw();
      });
    }
    if (processing) {
      const timer = setInterval(() => {
        current.step(false, true);
        draw();
      }, STEP_MS);
      return () => clearInterval(timer);
    }
    current.reset();
    draw();
    return undefined;
  }, [store, active, processing, width, height, bars, color, scale]);

  return (
    <canvas
      id="pill-waveform"
      ref={canvas}
      data-active={active}
      data-processing={processing}
      width={Math.round(width * scale)}
      height={Math.round(height * scale)}
      style={{ display: "block", width, height, willChange: "transform" }}
    />
  );
}
