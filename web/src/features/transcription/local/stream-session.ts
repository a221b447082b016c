// The local route's session: the recording's audio chunks stream to a helper
// session while the user speaks, so only the tail is left at the stop. When
// the helper session cannot start or fails, the whole recording goes through
// the batch path instead. A session that starts before its model is
// downloaded streams into a buffer and waits for the download at the stop.
import { listen, logger, type UnlistenFn } from "../../../bridge";
import type { AppStore } from "../../../state/store";
import { resolveDictationLanguage, whisperLanguageCode } from "../../languages/resolve";
import { buildTranscriptionPrompt, collectGlossaryEntries, dropPromptEcho } from "../prompt";
import { errorMessage } from "../providers/http";
import { helperDeviceId, isGpuDevice, normaliseModelSize } from "../settings";
import { transcribeRecordedAudio } from "../batch";
import { recordedLength } from "../recorded-audio";
import type { LocalRoute, RecordedAudio, TranscriptionOutcome, TranscriptionSession } from "../session";
import { localTranscriptionManager, type ManagerSession } from "./manager";
import { isModelDownloadError } from "./downloads";
import { announceDownloadWait, wordedDownloadFailure } from "./waiting";

export class LocalStreamSession implements TranscriptionSession {
  private helper: ManagerSession | null = null;
  private opening: Promise<void> | null = null;
  private startError: unknown = null;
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
    this.startError = null;
    const generation = this.generation;
    try {
      this.unlisten = await listen<{ samples: number[] }>("audio_chunk", ({ payload }) => this.onChunk(payload?.samples));
    } catch (error) {
      this.startFailed(error);
      return;
    }
    // The helper session opens while the user speaks: a model that is still
    // downloading must not hold up the recording, whose chunks wait here.
    this.opening = this.openHelper(sampleRate, generation);
  }

  private async openHelper(sampleRate: number, generation: number): Promise<void> {
    try {
      const language = whisperLanguageCode(await resolveDictationLanguage(this.store.getState()));
      const prompt = buildTranscriptionPrompt(collectGlossaryEntries(this.store.getState()));
      const helper = await localTranscriptionManager().createStreamingSession({
        model: this.model,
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
      if (generation !== this.generation) return;
      this.startFailed(error);
      await this.releaseStream();
    }
  }

  private startFailed(error: unknown): void {
    const text = errorMessage(error);
    this.startError = error;
    this.startWarnings.push(`Local streaming session unavailable, falling back to batch mode (${text})`);
    logger.warning(`[local-stream-session] start failed, falling back (${text})`);
  }

  private get model(): string {
    return normaliseModelSize(this.route.transcriptionModelSize);
  }

  // A dictation that ends while its model downloads waits for it, and says so.
  async finalize(audio: RecordedAudio): Promise<TranscriptionOutcome> {
    const stopAnnouncing = announceDownloadWait(this.model);
    try {
      return await this.finalizeSession(audio);
    } catch (error) {
      throw wordedDownloadFailure(error);
    } finally {
      stopAnnouncing();
    }
  }

  private async finalizeSession(audio: RecordedAudio): Promise<TranscriptionOutcome> {
    await this.opening;
    const warnings = [...this.startWarnings];
    const helper = this.helper;
    if (!helper) {
      // The whole-recording pass needs the same model: it would only fetch
      // it again and fail the same way.
      if (isModelDownloadError(this.startError)) throw this.startError;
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
    const count = recordedLength(audio);
    const rate = audio?.sampleRate;
    if (!rate || rate <= 0 || count === 0) {
      logger.warning(`[local-stream-session] batch fallback: skipping transcription (rate=${rate}, samples=${count})`);
      return { rawTranscript: null, metadata: { transcriptionMode: "local", transcriptionPrompt: this.prompt || null }, warnings };
    }
    logger.info(`[local-stream-session] batch fallback: transcribing ${count} samples at ${rate}Hz`);
    const result = await transcribeRecordedAudio({ ...audio, sampleRate: rate }, this.store);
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
    this.opening = null;
    await this.releaseStream();
    this.prompt = null;
  }
}
