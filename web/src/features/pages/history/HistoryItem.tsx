// One history row, used on the home and history pages: date, state chips,
// the actions, the transcript (collapsible) and, with audio, the player.
import { useEffect, useState } from "react";
import { Box, Button, Card, CardContent, Chip, IconButton, Stack, Tooltip, Typography } from "@mui/material";
import { useIntl } from "react-intl";
import { messageId } from "../../../i18n";
import { PLACE, placeName } from "../../../i18n/places";
import { useAppState, useAppStoreApi } from "../../../state/context";
import type { Transcription } from "../../../data/transcription-repo";
import { errorText, showSnackbar } from "../../../core/snackbar";
import { Shown, T, text } from "../text";
import { copyTranscript, deleteTranscript, exportTranscript, openDetails, openRetranscribe, pasteTranscript } from "./actions";
import {
  formatCreatedAt,
  formatLength,
  hasUsableText,
  rowChips,
  shownTranscript,
  waveformBars,
  type Chip as RowChip,
} from "./decisions";
import { playback } from "./playback";
import { SendToButton } from "../../multi-device/SendToButton";
import { CopyIcon, DeleteIcon, InfoIcon, PasteIcon, PlayIcon, StopIcon } from "../../../core/icons";

function useLabel() {
  const intl = useIntl();
  return (en: string, values?: Record<string, string>) => intl.formatMessage({ id: messageId(en), defaultMessage: en }, values);
}

function StateChip({ chip }: { chip: RowChip }) {
  const label = useLabel();
  const intl = useIntl();
  switch (chip.kind) {
    case "remote":
      return <Chip size="small" label={<T en="Remote" />} />;
    case "sent":
      return <Chip size="small" label={<T en="Sent" />} />;
    case "transcribing":
      return <Chip size="small" color="info" label={<T en="Transcribing…" />} data-chip="transcribing" />;
    case "cancelled":
      return <Chip size="small" label={<T en="Cancelled" />} data-chip="cancelled" />;
    case "failed":
      return (
        <Tooltip
          title={
            chip.withAudio
              ? intl.formatMessage(
                  {
                    id: "transcription_failed_audio_is_preserved_use_the_retranscribe",
                    defaultMessage: "Transcription failed. Audio is preserved — use “{button}” below to retry with a different model.",
                  },
                  { button: placeName([PLACE.retranscribeAudio], (d) => intl.formatMessage(d)) },
                )
              : label("Transcription failed and no audio was saved.")
          }
        >
          <Chip size="small" color="error" label={<T en="Failed — audio saved" />} data-chip="failed" />
        </Tooltip>
      );
  }
}

function usePlayback(id: string): { playing: boolean; progress: number } {
  const [state, setState] = useState({ playing: playback.playingId === id, progress: 0 });
  useEffect(
    () =>
      playback.subscribe((playingId, progress) => {
        setState(playingId === id ? { playing: true, progress } : { playing: false, progress: 0 });
      }),
    [id],
  );
  return state;
}

function Player({ row }: { row: Transcription }) {
  const store = useAppStoreApi();
  const label = useLabel();
  const { playing, progress } = usePlayback(row.id);
  const durationMs = row.audio?.durationMs ?? 0;
  const bars = waveformBars(row.id, durationMs, 240);
  const toggle = () =>
    playback.toggle(row.id).catch((error) => {
      console.error("Failed to toggle audio playback", error);
      showSnackbar(store, text("Unable to play audio snippet."), { mode: "error" });
      void errorText(error);
    });
  return (
    <Stack direction="row" spacing={1} alignItems="center" data-role="player">
      <Button
        size="small"
        onClick={toggle}
        data-action="play"
        aria-label={label(playing ? "Stop" : "Play")}
        startIcon={playing ? <StopIcon size={14} /> : <PlayIcon size={14} />}
      >
        {playing ? <T en="Stop" /> : <T en="Play" />}
      </Button>
      <Box sx={{ display: "flex", alignItems: "center", height: 24, gap: "2px", width: 240 }} aria-hidden>
        {bars.map((height, i) => (
          <Box
            key={i}
            sx={{
              width: 2,
              height: `${height}%`,
              bgcolor: "text.secondary",
              opacity: playing && i / bars.length > progress ? 0.35 : 1,
            }}
          />
        ))}
      </Box>
      <Typography variant="caption">{formatLength(durationMs)}</Typography>
    </Stack>
  );
}

export function HistoryItem({ id }: { id: string }) {
  const store = useAppStoreApi();
  const row = useAppState((s) => s.transcriptionById[id]);
  const retranscribing = useAppState((s) => s.transcriptions.retranscribingIds.includes(id));
  const [expanded, setExpanded] = useState(false);
  const label = useLabel();
  if (!row) return null;
  const known = Boolean(row.modelSize || row.inferenceDevice);
  return (
    <Card variant="outlined" data-transcription-id={row.id} sx={{ mb: 1 }}>
      <CardContent>
        <Stack direction="row" spacing={1} useFlexGap alignItems="center" sx={{ mb: 1, flexWrap: "wrap" }}>
          <Typography variant="caption" color="text.secondary">
            {formatCreatedAt(row.createdAt)}
          </Typography>
          {rowChips(row).map((chip) => (
            <StateChip key={chip.kind} chip={chip} />
          ))}
          <Box sx={{ flex: 1 }} />
          <Tooltip title={label("View transcription details")}>
            <IconButton
              size="small"
              color={known ? "primary" : "default"}
              aria-label={label("View transcription details")}
              data-action="details"
              onClick={() => openDetails(store, row.id)}
            >
              <InfoIcon />
            </IconButton>
          </Tooltip>
          {hasUsableText(row) && (
            <Tooltip title={label("Copy transcript")}>
              <IconButton size="small" aria-label={label("Copy transcript")} data-action="copy" onClick={() => copyTranscript(store, row)}>
                <CopyIcon />
              </IconButton>
            </Tooltip>
          )}
          {hasUsableText(row) && (
            <Tooltip title={label("Paste transcript into focused field")}>
              <IconButton
                size="small"
                aria-label={label("Paste transcript into focused field")}
                data-action="paste"
                onClick={() => pasteTranscript(store, row)}
              >
                <PasteIcon />
              </IconButton>
            </Tooltip>
          )}
          <Tooltip title={label("Delete transcript")}>
            <IconButton size="small" aria-label={label("Delete transcript")} data-action="delete" onClick={() => deleteTranscript(store, row.id)}>
              <DeleteIcon />
            </IconButton>
          </Tooltip>
        </Stack>
        <Typography
          variant="body2"
          data-role="transcript"
          sx={expanded ? undefined : { display: "-webkit-box", WebkitLineClamp: 3, WebkitBoxOrient: "vertical", overflow: "hidden" }}
        >
          <Shown value={shownTranscript(row.transcript)} />
        </Typography>
        {row.transcript.length > 240 && (
          <Button size="small" onClick={() => setExpanded(!expanded)}>
            {expanded ? <T en="Show less" /> : <T en="Show more" />}
          </Button>
        )}
        {row.audio && (
          // Wraps, so long button texts (German, French) move to the next line
          // instead of running into each other.
          <Stack direction="row" spacing={1} useFlexGap alignItems="center" sx={{ mt: 1, flexWrap: "wrap" }}>
            <Player row={row} />
            <Button size="small" disabled={retranscribing} data-action="retranscribe" onClick={() => openRetranscribe(store, row.id)}>
              <T en="Retranscribe audio" />
            </Button>
            <Button size="small" data-action="export" onClick={() => exportTranscript(store, row.id)}>
              <T en="Export transcription" />
            </Button>
          </Stack>
        )}
        {hasUsableText(row) && <SendToButton row={row} />}
      </CardContent>
    </Card>
  );
}

export function HistoryList({ ids }: { ids: string[] }) {
  return (
    <Box data-role="history-list">
      {ids.map((id) => (
        <HistoryItem key={id} id={id} />
      ))}
    </Box>
  );
}
