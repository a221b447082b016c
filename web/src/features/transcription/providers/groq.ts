// The cloud speech-to-text service, through the native command that encodes
// Ogg Opus, hedges the upload and reports the time of each phase.
import { invoke, invokeWithBytes, logger } from "../../../bridge";
import { TARGET_RATE, convertFloat32ToRoundedPCM16, resampleTo16k } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type RecordingToTranscribe, type TranscribeArgs } from "../segments";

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
    const named = args.recording && { id: args.recording.id, start: args.recording.start, end: args.recording.start + args.samples.length };
    return this.reported(this.upload(named, args, () => args.samples));
  }

  // A segment of a recording the native side holds is uploaded by name, so
  // its samples are never read into the page unless the native side has let
  // the recording go.
  protected transcribeRange(whole: RecordingToTranscribe, start: number, end: number): Promise<BatchResult> {
    if (!whole.recording) return super.transcribeRange(whole, start, end);
    const named = { id: whole.recording.id, start: whole.recording.start + start, end: whole.recording.start + end };
    return this.reported(this.upload(named, whole, () => whole.samples(start, end)));
  }

  private async reported(uploading: Promise<GroqSttTimingResult>): Promise<BatchResult> {
    const result = await uploading;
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
  private upload(
    named: { id: number; start: number; end: number } | undefined,
    args: { sampleRate: number; prompt: string; language: string },
    samples: () => Float32Array | Promise<Float32Array>,
  ): Promise<GroqSttTimingResult> {
    const common = { apiKey: this.apiKey, model: this.model, prompt: args.prompt || null, language: args.language || null };
    const send = (pcm: Float32Array) =>
      invokeWithBytes<GroqSttTimingResult>(
        "groq_stt_with_timing",
        { ...common, sampleRate: TARGET_RATE },
        convertFloat32ToRoundedPCM16(resampleTo16k(pcm, args.sampleRate)),
      );
    const sendSamples = () => {
      const got = samples();
      return got instanceof Promise ? got.then(send) : send(got);
    };
    if (!named) return sendSamples();
    const byName = { ...common, recordingId: named.id, sampleStart: named.start, sampleEnd: named.end };
    return invoke<GroqSttTimingResult>("groq_stt_with_timing", byName).catch((error: unknown) => {
      if (typeof error === "string" && error.startsWith(RECORDING_NOT_HELD)) return sendSamples();
      throw error;
    });
  }
}
