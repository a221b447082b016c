// The "Test your microphone" panel: Record/Finish, the live waveform from the
// store's recording levels, and Play/Pause of the WAV preview. The run itself
// is MicrophoneTest's; this view only shows it.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { Alert, Box, Button, Stack } from "@mui/material";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { useRecordingLevels } from "../dictation/level-feed";
import { dictationRunning, waveformBar } from "./decisions";
import { say } from "./messages";
import { MicrophoneTest } from "./microphone-test";

const BAR_COUNT = 12;

// Mounted only while the test records: the page follows the levels just as
// long, and only these bars render per report.
function Waveform() {
  useRecordingLevels(true);
  const levels = useAppState((s) => s.audioLevels);
  const bars = Array.from({ length: BAR_COUNT }, (_, i) => Math.max(0, Math.min(1, levels[i] ?? 0)));
  return (
    <Stack direction="row" spacing={0.5} alignItems="center" sx={{ height: 40 }} data-role="waveform">
      {bars.map((level, i) => (
        <Box
          key={i}
          data-level={level}
          sx={{ width: 6, borderRadius: 3, bgcolor: "primary.main", height: `${Math.max(8, waveformBar(level) * 100)}%` }}
        />
      ))}
    </Stack>
  );
}

// Plays one preview from an object URL that lives as long as the preview.
function usePreviewPlayer(preview: Uint8Array | null) {
  const [playing, setPlaying] = useState(false);
  const [failed, setFailed] = useState(false);
  const audio = useRef<HTMLAudioElement | null>(null);
  useEffect(() => {
    setPlaying(false);
    setFailed(false);
    if (!preview) return;
    let url: string | null = null;
    try {
      url = URL.createObjectURL(new Blob([preview as Uint8Array<ArrayBuffer>], { type: "audio/wav" }));
      const element = new Audio(url);
      element.addEventListener("ended", () => setPlaying(false));
      element.addEventListener("pause", () => setPlaying(false));
      audio.current = element;
    } catch {
      setFailed(true);
    }
    return () => {
      audio.current?.pause();
      audio.current = null;
      if (url) URL.revokeObjectURL(url);
    };
  }, [preview]);

  const toggle = async () => {
    const element = audio.current;
    if (!element) return setFailed(true);
    if (playing) return element.pause();
    setFailed(false);
    try {
      await element.play();
      setPlaying(true);
    } catch {
      setPlaying(false);
      setFailed(true);
    }
  };
  return { playing, failed, toggle };
}

// `active` is false from the moment the dialog starts closing (its content
// stays mounted while it fades out).
export function MicrophoneTestPanel({ microphone, active }: { microphone: string | null; active: boolean }) {
  const store = useAppStoreApi();
  const test = useMemo(() => new MicrophoneTest(store), [store]);
  useEffect(() => test.attach(), [test]);
  useEffect(() => {
    if (!active) test.cancel();
  }, [active, test]);
  const view = useSyncExternalStore(test.subscribe, test.snapshot);
  const busy = useAppState(dictationRunning);
  const player = usePreviewPlayer(view.preview);
  const idle = view.state === "idle";

  return (
    <Stack spacing={1.5} data-role="microphone-test" data-test-state={view.state}
      data-preview-bytes={view.preview?.length ?? 0}>
      {busy && (
        <Alert severity="info">
          <Message id="you_cannot_start_a_microphone_test_while_a_transcription_is"
            defaultMessage="You cannot start a microphone test while a transcription is in progress." />
        </Alert>
      )}
      {view.state === "recording" && <Waveform />}
      <Stack direction="row" spacing={1}>
        {view.state === "recording" || view.state === "stopping" ? (
          <Button variant="contained" disabled={view.state === "stopping"} onClick={() => void test.finish()}
            data-action="finish-test">
            <Message id="finish" defaultMessage="Finish" />
          </Button>
        ) : (
          <Button variant="contained" disabled={busy || !idle} onClick={() => void test.start(microphone)}
            data-action="record-test">
            <Message id="record" defaultMessage="Record" />
          </Button>
        )}
        {view.preview && (
          <Button variant="outlined" onClick={() => void player.toggle()} data-action="play-preview">
            {player.playing ? <Message id="pause" defaultMessage="Pause" /> : <Message id="play" defaultMessage="Play" />}
          </Button>
        )}
      </Stack>
      {view.message && <Alert severity="warning">{view.message}</Alert>}
      {player.failed && <Alert severity="error">{say("playFailed")}</Alert>}
    </Stack>
  );
}
