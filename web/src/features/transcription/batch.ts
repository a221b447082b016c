// The batch path: a whole recording through the current batch transcriber,
// with the dictation language, the transcription prompt and the timing
// recorded in the metadata; and the session that uses it at the stop.
import { logger } from "../../bridge";
import { formatMessage, messageId } from "../../i18n";
import type { AppStore } from "../../state/store";
import { showToast } from "../toast/toast";
import { describeFailure } from "../llm-keys/failure";
import { primaryDictationLanguage, resolveDictationLanguage, validateDictationLanguage, whisperLanguageCode } from "../languages/resolve";
import { KEYBOARD_LAYOUT } from "../languages/table";
import { buildTranscriptionPrompt, collectGlossaryEntries, dropPromptEcho } from "./prompt";
import { createBatchTranscriber } from "./route-choice";
import { errorMessage } from "./providers/http";
import { transcriptionStore } from "./store-binding";
import { recordedLength, recordedSamples } from "./recorded-audio";
import {
  toFloat32,
  type FinalizeOptions,
  type RecordedAudio,
  type TranscriptionMetadata,
  type TranscriptionOutcome,
  type TranscriptionSession,
} from "./session";

// A recording (its samples, or its id and length when the native side
// holds it) and the language to hear it in.
export interface RecordedAudioRequest extends RecordedAudio {
  dictationLanguage?: string | null;
}

export interface RecordedAudioResult {
  rawTranscript: string;
  warnings: string[];
  metadata: TranscriptionMetadata;
}

function unique(items: string[]): string[] {
  return [...new Set(items)];
}

// `given` defaults to the main window's store, bound when the feature started.
export async function transcribeRecordedAudio(request: RecordedAudioRequest, given?: AppStore): Promise<RecordedAudioResult> {
  const store = transcriptionStore(given);
  const state = store.getState();
  const { repo, apiKeyId, warnings } = createBatchTranscriber(state);
  // Only the keyboard layout is read with a wait: with the language at hand
  // the request leaves before the caller's next work (the audio store's
  // conversion) runs.
  const named = request.dictationLanguage || state.dictationLanguageOverride || primaryDictationLanguage(state);
  const language =
    !request.dictationLanguage && named === KEYBOARD_LAYOUT ? await resolveDictationLanguage(state) : validateDictationLanguage(named);
  const code = whisperLanguageCode(language);
  logger.verbose(`Transcribing audio: language=${language}, whisper=${code}, sampleRate=${request.sampleRate}`);
  const prompt = buildTranscriptionPrompt(collectGlossaryEntries(store.getState()));
  logger.verbose(`Transcription prompt: ${prompt.length} chars, apiKeyId=${apiKeyId ?? "none"}`);

  const started = performance.now();
  const recording = request.recordingId ? { id: request.recordingId, start: 0 } : undefined;
  const carried = request.samples ? toFloat32(request.samples) : null;
  const result = await repo.transcribeRecording({
    length: recordedLength(request),
    sampleRate: request.sampleRate,
    prompt,
    language: code,
    recording,
    samples: (start, end) => (carried ? carried.subarray(start, end) : recordedSamples(request).then((all) => all.subarray(start, end))),
  });
  const elapsed = performance.now() - started;
  const rawTranscript = dropPromptEcho(result.text.trim(), prompt);
  const mode = result.metadata?.transcriptionMode ?? null;
  logger.info(`Transcription complete in ${Math.round(elapsed)}ms (${rawTranscript.length} chars, mode=${mode ?? "unknown"})`);

  const metadata: TranscriptionMetadata = {
    modelSize: result.metadata?.modelSize ?? store.getState().settings.aiTranscription.modelSize ?? null,
    inferenceDevice: result.metadata?.inferenceDevice ?? null,
    transcriptionDurationMs: Math.round(elapsed),
    transcriptionPrompt: prompt,
    transcriptionApiKeyId: apiKeyId,
  };
  if (mode) metadata.transcriptionMode = mode;
  if (warnings.length > 0) logger.warning(`Transcription warnings: ${warnings.join("; ")}`);
  return { rawTranscript, warnings: unique(warnings), metadata };
}

export class BatchTranscriptionSession implements TranscriptionSession {
  constructor(private readonly store: AppStore) {}

  supportsStreaming(): boolean {
    return false;
  }

  setInterimResultCallback(): void {}

  async onRecordingStart(): Promise<void> {}

  async finalize(audio: RecordedAudio, _options?: FinalizeOptions): Promise<TranscriptionOutcome> {
    const count = recordedLength(audio);
    const rate = audio?.sampleRate;
    if (!rate || rate <= 0 || count === 0) {
      logger.warning(`Batch session: skipping transcription (rate=${rate}, samples=${count})`);
      return { rawTranscript: null, metadata: {}, warnings: [] };
    }
    try {
      logger.info(`Batch transcription: ${count} samples at ${rate}Hz`);
      const result = await transcribeRecordedAudio({ ...audio, sampleRate: rate }, this.store);
      logger.info(`Batch transcription result: ${result.rawTranscript.length} chars`);
      return { rawTranscript: result.rawTranscript, metadata: result.metadata, warnings: result.warnings };
    } catch (error) {
      const text = errorMessage(error);
      logger.error(`Failed to transcribe audio: ${text}`);
      const warnings: string[] = [];
      if (text) {
        warnings.push(`Transcription failed: ${text}`);
        void showToast({
          title: formatMessage({ id: messageId("Transcription failed"), defaultMessage: "Transcription failed" }),
          message: describeFailure(error).text,
          toastType: "error",
        }).catch(() => undefined);
      }
      return { rawTranscript: null, metadata: {}, warnings };
    }
  }

  async cleanup(): Promise<void> {}
}
