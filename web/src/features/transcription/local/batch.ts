// The local helper as a batch transcriber: segments go to the helper one at
// a time, at the recording's own rate; a model that cannot be downloaded
// fails the segment in words.
import { logger } from "../../../bridge";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { localTranscriptionManager } from "./manager";
import { wordedDownloadFailure } from "./waiting";

export class LocalBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(private readonly options: { model: string; preferGpu: boolean; deviceId: string | null }) {
    super();
    this.groupSize = 1;
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    logger.info(`transcribing with ${this.options.preferGpu ? "gpu" : "cpu"} ${this.options.model}`);
    const reply = await localTranscriptionManager()
      .transcribe({
        model: this.options.model || "tiny",
        preferGpu: this.options.preferGpu,
        samples: args.samples,
        sampleRate: args.sampleRate,
        initialPrompt: args.prompt || null,
        language: args.language,
        deviceId: this.options.deviceId,
      })
      .catch((error: unknown) => Promise.reject(wordedDownloadFailure(error)));
    return {
      text: reply.text,
      metadata: { inferenceDevice: reply.inferenceDevice, modelSize: reply.model, transcriptionMode: "local" },
    };
  }
}
