// The local route's session: the recording's audio chunks stream to a helper
// session while the user speaks, so only the tail is left at the stop. When
// the helper session cannot start or fails, the whole recording goes through
// the batch path instead.
import { listen, logger, type UnlistenFn } from "../../../bridge";
import type { AppStore } from "../../../state/store";
import { resolveDictationLanguage, whisperLanguageCode } from "../../languages/resolve";
import { buildTranscriptionPrompt, collectGlossaryEntries, dropPromptEcho } from "../prompt";
import { errorMessage } from "../providers/http";
import { helperDeviceId, isGpuDevice, normaliseModelSize } from "../settings";
import { transcribeRecordedAudio } from "../batch";
import type { LocalRoute, RecordedAudio, TranscriptionOutcome, TranscriptionSession } from "../session";
import { localTranscriptionManager, type ManagerSession } from "./manager";

export class LocalStreamSession implements TranscriptionSession {
  private helper: ManagerSession | null = null;
  private unlisten: UnlistenFn | null = null;
  private buffered: Float32Array[] = [];
  private prompt: string | null = null;
  private startWarnings: string[] = [];
  private generation = 0;

  constructor(
    private readonly store: AppStore,
    private readonly route: LocalRoute,
  ) {}

  supportsStreaming(): boolean {
    return false;
  }

  setInterimResultCallback(): void {}

  private onChunk(samples: unknown): void {
    if (!Array.isArray(samples) && !(samples instanceof Float32Array)) return;
    if (samples.length === 0) return;
    const chunk = samples instanceof Float32Array ? samples : Float32Array.from(samples as number[]);
    if (this.helper) this.helper.writeAudioChunk(chunk);
    else this.buffered.push(chunk);
  }

  async onRecordingStart(sampleRate: number): Promise<void> {
    await this.cleanup();
    this.startWarnings = [];
    const generation = this.generation;
    try {
      this.unlisten = await listen<{ samples: number[] }>("audio_chunk", ({ payload }) => this.onChunk(payload?.samples));
      const language = whisperLanguageCode(await resolveDictationLanguage(this.store.getState()));
      const prompt = buildTranscriptionPrompt(collectGlossaryEntries(this.store.getState()));
      const helper = await localTranscriptionManager().createStreamingSession({
        model: normaliseModelSize(this.route.transcriptionModelSize),
        preferGpu: isGpuDevice(this.route.transcriptionDevice),
        sampleRate,
        language,
        initialPrompt: prompt || null,
        deviceId: helperDeviceId(this.route.transcriptionDevice),
      });
      if (generation !== this.generation) {
        await helper.cleanup();
        return;
      }
      this.prompt = prompt;
      this.helper = helper;
      for (const chunk of this.buffered) helper.writeAudioChunk(chunk);
      this.buffered = [];
    } catch (error) {
      const text = errorMessage(error);
      this.startWarnings.push(`Local streaming session unavailable, falling back to batch mode (${text})`);
      logger.warning(`[local-stream-session] start failed, falling back (${text})`);
      await this.releaseStream();
    }
  }

  async finalize(audio: RecordedAudio): Promise<TranscriptionOutcome> {
    const warnings = [...this.startWarnings];
    const helper = this.helper;
    if (!helper) {
      logger.info("[local-stream-session] no streaming session, using batch fallback");
      return this.batchFallback(audio, warnings);
    }
    try {
      logger.info("[local-stream-session] finalizing streaming session");
      const reply = await helper.finalize();
      logger.info(`[local-stream-session] streaming finalize succeeded (${reply.text.length} chars)`);
      const text = dropPromptEcho(reply.text.trim(), this.prompt);
      return {
        rawTranscript: text || null,
        metadata: {
          modelSize: reply.model,
          inferenceDevice: reply.inferenceDevice,
          transcriptionMode: "local",
          transcriptionPrompt: this.prompt || null,
          transcriptionDurationMs: Math.round(reply.durationMs ?? 0),
        },
        warnings,
      };
    } catch (error) {
      const text = errorMessage(error);
      const kind = error instanceof Error ? error.name : typeof error;
      warnings.push(`Local streaming transcription failed, falling back to batch mode (${text})`);
      logger.warning(`[local-stream-session] finalize failed [${kind}], falling back to batch (${text})`);
      return this.batchFallback(audio, warnings);
    } finally {
      await this.cleanup();
    }
  }

  private async batchFallback(audio: RecordedAudio, warnings: string[]): Promise<TranscriptionOutcome> {
    const count = audio?.samples?.length ?? 0;
    const rate = audio?.sampleRate;
    if (!rate || rate <= 0 || count === 0) {
      logger.warning(`[local-stream-session] batch fallback: skipping transcription (rate=${rate}, samples=${count})`);
      return { rawTranscript: null, metadata: { transcriptionMode: "local", transcriptionPrompt: this.prompt || null }, warnings };
    }
    logger.info(`[local-stream-session] batch fallback: transcribing ${count} samples at ${rate}Hz`);
    const result = await transcribeRecordedAudio({ samples: audio.samples, sampleRate: rate }, this.store);
    logger.info(`[local-stream-session] batch fallback: transcription complete (${result.rawTranscript.length} chars)`);
    return { rawTranscript: result.rawTranscript, metadata: result.metadata, warnings: [...warnings, ...result.warnings] };
  }

  private async releaseStream(): Promise<void> {
    const unlisten = this.unlisten;
    const helper = this.helper;
    this.unlisten = null;
    this.helper = null;
    this.buffered = [];
    unlisten?.();
    await helper?.cleanup();
  }

  async cleanup(): Promise<void> {
    logger.info(`[local-stream-session] cleanup (hasSession=${this.helper !== null}, hasUnlisten=${this.unlisten !== null})`);
    this.generation++;
    await this.releaseStream();
    this.prompt = null;
  }
}
