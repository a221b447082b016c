// The transcription details dialog: raw and final texts, timings, the
// engines, keys and prompts the record names, and its warnings.
import type { ReactNode } from "react";
import { warningSentence } from "./warnings";
import { OutcomeNotice } from "../../llm-keys/TestOutcome";
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, Stack, Typography } from "@mui/material";
import { useAppState, useAppStoreApi } from "../../../state/context";
import { T } from "../text";
import { closeDetails, openRetranscribe } from "./actions";
import {
  apiKeyLabel,
  formatDuration,
  modelSizeLabel,
  postProcessModeLabel,
  rawText,
  shownPostProcessPrompt,
  shownTranscript,
  shownWarnings,
  transcriptionModeLabel,
  type Described,
} from "./decisions";

function Value({ value, empty }: { value: Described | string | null; empty?: string }) {
  let shown: ReactNode;
  if (value === null || value === "") shown = <T en={empty ?? "Not provided."} />;
  else if (typeof value === "string") shown = value;
  else shown = "text" in value ? value.text : <T en={value.en} />;
  return (
    <Box sx={{ p: 1, border: 1, borderColor: "divider", borderRadius: 1, whiteSpace: "pre-wrap", wordBreak: "break-word" }}>
      <Typography variant="body2">{shown}</Typography>
    </Box>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Box data-field={label}>
      <Typography variant="caption" color="text.secondary">
        <T en={label} />
      </Typography>
      {children}
    </Box>
  );
}

export function DetailsDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.transcriptions.detailsDialogOpen);
  const id = useAppState((s) => s.transcriptions.detailsDialogTranscriptionId);
  const row = useAppState((s) => (id ? s.transcriptionById[id] : undefined));
  const keys = useAppState((s) => s.apiKeyById);
  const retranscribing = useAppState((s) => (id ? s.transcriptions.retranscribingIds.includes(id) : false));
  return (
    <Dialog open={open} onClose={() => closeDetails(store)} maxWidth="md" fullWidth data-dialog="transcription-details">
      <DialogTitle>
        <T en="Transcription Details" />
      </DialogTitle>
      <DialogContent>
        {!row ? (
          <Typography>
            <T en="Metadata unavailable for this transcription." />
          </Typography>
        ) : (
          <Stack spacing={2}>
            <Typography variant="subtitle2">
              <T en="Outputs" />
            </Typography>
            <Field label="Raw transcription">
              <Value value={rawText(row)} empty="Raw transcript unavailable." />
            </Field>
            <Field label="After replacements">
              <Value value={row.sanitizedTranscript} />
            </Field>
            <Field label="Final transcription">
              <Value value={row.transcript ? shownTranscript(row.transcript) : null} empty="Final transcript unavailable." />
            </Field>
            {shownWarnings(row).length > 0 && (
              <Field label="Warnings">
                <Stack spacing={1} data-role="warnings">
                  {shownWarnings(row).map((raw, i) => (
                    <OutcomeNotice key={i} mode="info" {...warningSentence(raw)} />
                  ))}
                </Stack>
              </Field>
            )}
            <Typography variant="subtitle2">
              <T en="Performance" />
            </Typography>
            <Field label="Transcription Duration">
              <Value value={formatDuration(row.transcriptionDurationMs)} />
            </Field>
            <Field label="Post-processing Duration">
              <Value value={formatDuration(row.postprocessDurationMs)} />
            </Field>
            <Typography variant="subtitle2">
              <T en="Transcription Step" />
            </Typography>
            <Field label="Mode">
              <Value value={transcriptionModeLabel(row.transcriptionMode)} />
            </Field>
            <Field label="Device">
              <Value value={row.inferenceDevice ? row.inferenceDevice : { en: "Unknown" }} />
            </Field>
            <Field label="Model Size">
              <Value value={modelSizeLabel(row.modelSize)} />
            </Field>
            <Field label="API Key">
              <Value value={apiKeyLabel(row.transcriptionApiKeyId, keys)} />
            </Field>
            <Field label="Prompt">
              <Value value={row.transcriptionPrompt} empty="No custom prompt applied." />
            </Field>
            <Typography variant="subtitle2">
              <T en="Post-processing Step" />
            </Typography>
            <Field label="Mode">
              <Value value={postProcessModeLabel(row.postProcessMode)} />
            </Field>
            <Field label="Processor">
              <Value value={row.postProcessDevice ? row.postProcessDevice : { en: "Unknown" }} />
            </Field>
            <Field label="API Key">
              <Value value={apiKeyLabel(row.postProcessApiKeyId, keys)} />
            </Field>
            <Field label="Prompt">
              <Value value={shownPostProcessPrompt(row.postProcessPrompt, row.rawTranscript)} empty="No LLM post-processing was applied." />
            </Field>
          </Stack>
        )}
      </DialogContent>
      <DialogActions>
        {row?.audio && (
          <Button disabled={retranscribing} onClick={() => id && openRetranscribe(store, id)}>
            <T en="Retranscribe" />
          </Button>
        )}
        <Button onClick={() => closeDetails(store)}>
          <T en="Close" />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
