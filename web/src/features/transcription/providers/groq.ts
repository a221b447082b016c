// The cloud speech-to-text service, through the native command that encodes
// Ogg Opus, hedges the upload and reports the time of each phase.
import { invokeWithBytes, logger } from "../../../bridge";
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

export class GroqBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly model: string = GROQ_DEFAULT_MODEL,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const pcm = convertFloat32ToRoundedPCM16(resampleTo16k(args.samples, args.sampleRate));
    // The 16-bit samples travel as the raw body, the other arguments as JSON.
    const result = await invokeWithBytes<GroqSttTimingResult>(
      "groq_stt_with_timing",
      {
        apiKey: this.apiKey,
        model: this.model,
        sampleRate: TARGET_RATE,
        prompt: args.prompt || null,
        language: args.language || null,
      },
      pcm,
    );
    logger.info(
      `[Groq STT] build=${result.buildBodyMs}ms, upload=${result.uploadMs}ms, processing=${result.processingMs}ms, ` +
        `read=${result.readResponseMs}ms, total=${result.totalMs}ms, audioSize=${Math.round(result.audioSizeBytes / 1024)}KB`,
    );
    return {
      text: result.transcript ?? "",
      metadata: { inferenceDevice: "API • Groq", modelSize: this.model, transcriptionMode: "api" },
    };
  }
}
