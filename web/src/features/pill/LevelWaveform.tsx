// The live level bars inside the recording pill. The bars are SVG rectangles
// updated in place (no React render per step). While recording, the pill's
// page follows the levels and each report (at most one a display frame)
// takes one step and one draw; while loading, a pulse steps at the same
// pace; otherwise nothing runs and the bars lie flat.
import { useEffect, useRef } from "react";
import { useAppStoreApi } from "../../state/context";
import { useRecordingLevels } from "../dictation/level-feed";
import { STEP_MS, WaveformModel, barCount, layoutBars } from "./waveform";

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

  useRecordingLevels(active);

  useEffect(() => {
    const current = model.current!;
    const draw = () => {
      layoutBars(current.history, width, height).forEach((bar, i) => {
        const rect = rects.current[i];
        if (!rect) return;
        rect.setAttribute("y", String(bar.y));
        rect.setAttribute("height", String(bar.height));
      });
    };
    if (active) {
      return store.subscribe((state, previous) => {
        if (state.audioLevels === previous.audioLevels) return;
        current.pushLevels(state.audioLevels);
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
  const flat = layoutBars(new Array<number>(bars).fill(0), width, height);
  return (
    <svg
      id="pill-waveform"
      data-active={active}
      data-processing={processing}
      width={width}
      height={height}
      viewBox={`0 0 ${width} ${height}`}
      style={{ display: "block" }}
    >
      {flat.map((bar, i) => (
        <rect
          key={i}
          ref={(element) => void (rects.current[i] = element)}
          x={bar.x}
          y={bar.y}
          width={bar.width}
          height={bar.height}
          rx={bar.width / 2}
          opacity={bar.opacity}
          style={{ fill: color, transition: "fill 260ms" }}
        />
      ))}
    </svg>
  );
}
