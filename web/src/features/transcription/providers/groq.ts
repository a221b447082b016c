// The cloud speech-to-text service, through the native command that encodes
// Ogg Opus, hedges the upload and reports the time of each phase.
import { invoke, invokeWithBytes, logger } from "../../../bridge";
import { TARGET_RATE, convertFloat32ToRoundedPCM16, resampleTo16k } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";

export const GROQ_DEFAULT_MODEL = "whisper-large-v3-turbo";

interface GroqSttTimingResult {
  transcript: string;
  buildBodyMs: number;
  uploadMs: number;
  processingMs: number;
  readResponseMs: number;
  totalMs: number;
  audioSizeBytes: number;
}

// The native side's reply when it no longer holds the recording named.
const RECORDING_NOT_HELD = "[STT-04]";

export class GroqBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly model: string = GROQ_DEFAULT_MODEL,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const result = await this.upload(args);
    logger.info(
      `[Groq STT] build=${result.buildBodyMs}ms, upload=${result.uploadMs}ms, processing=${result.processingMs}ms, ` +
        `read=${result.readResponseMs}ms, total=${result.totalMs}ms, audioSize=${Math.round(result.audioSizeBytes / 1024)}KB`,
    );
    return {
      text: result.transcript ?? "",
      metadata: { inferenceDevice: "API • Groq", modelSize: this.model, transcriptionMode: "api" },
    };
  }

  // A range of the recording the native side holds is named, so the samples
  // do not cross the bridge again; otherwise, or once it is no longer held,
  // the 16-bit samples travel as the raw body, the other arguments as JSON.
  private upload(args: TranscribeArgs): Promise<GroqSttTimingResult> {
    const common = { apiKey: this.apiKey, model: this.model, prompt: args.prompt || null, language: args.language || null };
    const sendSamples = () =>
      invokeWithBytes<GroqSttTimingResult>(
        "groq_stt_with_timing",
        { ...common, sampleRate: TARGET_RATE },
        convertFloat32ToRoundedPCM16(resampleTo16k(args.samples, args.sampleRate)),
      );
    const recording = args.recording;
    if (!recording) return sendSamples();
    const named = { ...common, recordingId: recording.id, sampleStart: recording.start, sampleEnd: recording.start + args.samples.length };
    return invoke<GroqSttTimingResult>("groq_stt_with_timing", named).catch((error: unknown) => {
      if (typeof error === "string" && error.startsWith(RECORDING_NOT_HELD)) return sendSamples();
      throw error;
    });
  }
}
