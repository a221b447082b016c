// The live level bars inside the recording pill. The bars are SVG rectangles
// updated in place (no React render per step), on a layer of their own: a
// step repaints the bars alone, not the pill's body and glow beneath them.
// While recording, the pill's page follows the levels, straight to the bars
// and not through the store, and each report takes one step; while loading,
// a pulse steps at the same pace. A step redraws only the bars whose drawn
// height changed, and none when no bar did (a quiet microphone leaves the
// pill still). Otherwise nothing runs and the bars lie flat.
import { useEffect, useRef } from "react";
import { useAppStoreApi } from "../../state/context";
import { followRecordingLevels } from "../dictation/level-feed";
import { STEP_MS, WaveformModel, barCount, barScales, changedBars, layoutBars } from "./waveform";

export interface LevelWaveformProps {
  width: number;
  height: number;
  active: boolean;
  processing: boolean;
  signalColor: string;
  processingColor: string;
}

export function LevelWaveform({ width, height, active, processing, signalColor, processingColor }: LevelWaveformProps) {
  const store = useAppStoreApi();
  const bars = barCount(width);
  const rects = useRef<(SVGRectElement | null)[]>([]);
  const model = useRef<WaveformModel | null>(null);
  if (model.current === null || model.current.bars !== bars) model.current = new WaveformModel(bars);
  const flat = barScales(new Array<number>(bars).fill(0), height);
  // The scales the bars are drawn at now; the first render draws them flat.
  const drawn = useRef<number[]>(flat);

  useEffect(() => {
    const current = model.current!;
    const draw = () => {
      const next = barScales(current.history, height);
      const shown = drawn.current.length === next.length ? drawn.current.slice() : next.slice();
      for (const i of changedBars(drawn.current, next, height)) {
        shown[i] = next[i];
        const rect = rects.current[i];
        if (!rect) continue;
        const h = next[i] * height;
        rect.setAttribute("y", String((height - h) / 2));
        rect.setAttribute("height", String(h));
      }
      drawn.current = shown;
    };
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
  }, [store, active, processing, width, height]);

  const color = processing && !active ? processingColor : signalColor;
  const layout = layoutBars(new Array<number>(bars).fill(0), width, height);
  return (
    <svg
      id="pill-waveform"
      data-active={active}
      data-processing={processing}
      width={width}
      height={height}
      viewBox={`0 0 ${width} ${height}`}
      style={{ display: "block", willChange: "transform" }}
    >
      {layout.map((bar, i) => {
        const h = (drawn.current[i] ?? flat[i]) * height;
        return (
          <rect
            key={i}
            data-bar={i}
            ref={(element) => void (rects.current[i] = element)}
            x={bar.x}
            y={(height - h) / 2}
            width={bar.width}
            height={h}
            rx={bar.width / 2}
            opacity={bar.opacity}
            style={{ fill: color, transition: "fill 260ms" }}
          />
        );
      })}
    </svg>
  );
}
