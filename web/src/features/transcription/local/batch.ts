// The local helper as a batch transcriber: segments go to the helper one at
// a time, at the recording's own rate.
import { logger } from "../../../bridge";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { localTranscriptionManager } from "./manager";

export class LocalBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(private readonly options: { model: string; preferGpu: boolean; deviceId: string | null }) {
    super();
    this.groupSize = 1;
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    logger.info(`transcribing with ${this.options.preferGpu ? "gpu" : "cpu"} ${this.options.model}`);
    const reply = await localTranscriptionManager().transcribe({
      model: this.options.model || "tiny",
      preferGpu: this.options.preferGpu,
      samples: args.samples,
      sampleRate: args.sampleRate,
      initialPrompt: args.prompt || null,
      language: args.language,
      deviceId: this.options.deviceId,
    });
    return {
      text: reply.text,
      metadata: { inferenceDevice: reply.inferenceDevice, modelSize: reply.model, transcriptionMode: "local" },
    };
  }
}
