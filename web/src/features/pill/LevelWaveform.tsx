// The live level bars inside the recording pill. The bars are SVG rectangles
// updated in place on each animation frame (no React render per frame);
// level reports from the store only move the model's target. The animation
// runs only while recording or loading and stops, flat, otherwise.
import { useEffect, useRef } from "react";
import { useAppStoreApi } from "../../state/context";
import { WaveformModel, barCount, layoutBars } from "./waveform";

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
    if (active) current.pushLevels(store.getState().audioLevels);
    const unsubscribe = store.subscribe((state, previous) => {
      if (active && state.audioLevels !== previous.audioLevels) current.pushLevels(state.audioLevels);
    });
    let frame = 0;
    const tick = () => {
      const running = current.step(active, processing);
      draw();
      frame = running ? requestAnimationFrame(tick) : 0;
    };
    if (active || processing) frame = requestAnimationFrame(tick);
    else {
      current.reset();
      draw();
    }
    return () => {
      if (frame) cancelAnimationFrame(frame);
      unsubscribe();
    };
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
