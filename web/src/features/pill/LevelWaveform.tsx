// The live level bars inside the recording pill. Each bar is a full-height
// rounded bar on a layer of its own, drawn at its height by a vertical scale
// set in place (no React render, no layout and no repaint per step: the
// compositor only moves the layers). While recording, the pill's page
// follows the levels, straight to the bars and not through the store, and
// each report takes one step; while loading, a pulse steps at the same pace; a step draws only
// the bars whose height changed, and nothing when none did. Otherwise
// nothing runs and the bars lie flat.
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
  const parts = useRef<(HTMLSpanElement | null)[]>([]);
  const model = useRef<WaveformModel | null>(null);
  if (model.current === null || model.current.bars !== bars) model.current = new WaveformModel(bars);
  const flat = barScales(new Array<number>(bars).fill(0), height);
  // The scales the bars carry now; the first render draws them flat.
  const drawn = useRef<number[]>(flat);

  useEffect(() => {
    const current = model.current!;
    const draw = () => {
      const next = barScales(current.history, height);
      for (const i of changedBars(drawn.current, next)) {
        const part = parts.current[i];
        if (part) part.style.transform = `scaleY(${next[i]})`;
      }
      drawn.current = next;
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
    <div
      id="pill-waveform"
      data-active={active}
      data-processing={processing}
      style={{ position: "relative", width, height }}
    >
      {layout.map((bar, i) => (
        <span
          key={i}
          data-bar={i}
          ref={(element) => void (parts.current[i] = element)}
          style={{
            position: "absolute",
            left: bar.x,
            top: 0,
            width: bar.width,
            height,
            borderRadius: bar.width / 2,
            opacity: bar.opacity,
            background: color,
            transform: `scaleY(${drawn.current[i] ?? flat[i]})`,
            willChange: "transform",
            transition: "background-color 260ms",
          }}
        />
      ))}
    </div>
  );
}
