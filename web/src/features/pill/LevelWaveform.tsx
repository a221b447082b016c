// The live level bars inside the recording pill. The page only places them:
// the box below is empty, and the pill's window paints the bars over it and
// moves them itself, a step per level report while recording and a slow
// pulse while loading (flat otherwise). A step so costs one small native
// repaint instead of a frame of the page (script, painting, compositing and
// handing the frame over, several times the cost), and the page does not
// even hear the reports. The placement is sent again whenever the pill
// moves, fades or changes what it shows.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { LevelBarsPlacer, followLayout, measureLevelBars, type LevelBarsMode } from "./level-bars";

// The pill's buttons that can lie over the bars: the cancel button sits on
// the pill's corner.
const DRAWN_OVER = ["pill-cancel"];

export interface LevelWaveformProps {
  width: number;
  height: number;
  active: boolean;
  processing: boolean;
  signalColor: string;
  processingColor: string;
}

export function LevelWaveform({ width, height, active, processing, signalColor, processingColor }: LevelWaveformProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const [placer] = useState(() => new LevelBarsPlacer());
  const mode: LevelBarsMode = active ? "recording" : processing ? "loading" : "still";
  const look = useRef({ width, height, mode, signalColor, processingColor, coveredBy: DRAWN_OVER });
  look.current = { width, height, mode, signalColor, processingColor, coveredBy: DRAWN_OVER };

  // After every render: the pill around the box may have moved with it.
  useLayoutEffect(() => {
    if (box.current) placer.update(measureLevelBars(box.current, look.current));
  });

  useEffect(() => {
    const measure = () => {
      if (box.current) placer.update(measureLevelBars(box.current, look.current));
    };
    const stop = followLayout(document, measure);
    return () => {
      stop();
      placer.clear();
    };
  }, [placer]);

  return (
    <div
      id="pill-waveform"
      ref={box}
      data-active={active}
      data-processing={processing}
      style={{ display: "block", width, height }}
    />
  );
}
