// The CPU engine: whisper.cpp as the @napi-rs/whisper package builds it (AVX2).
// Its calls are synchronous, which is why the engine runs in a process of its
// own and never on the helper's HTTP thread.
import type { Engine, TranscribeOptions } from "./engine.js";

type NapiModule = typeof import("@napi-rs/whisper");

export async function createEngine(): Promise<Engine> {
  const napi: NapiModule = (await import("@napi-rs/whisper")).default ?? (await import("@napi-rs/whisper"));
  let context: InstanceType<NapiModule["Whisper"]> | null = null;
  return {
    name: "whisper.cpp (CPU)",
    async load(path: string) {
      context = null;
      context = new napi.Whisper(path, { useGpu: false });
    },
    async transcribe(samples: Float32Array, options: TranscribeOptions) {
      if (!context) throw new Error("no model is loaded");
      const params = new napi.WhisperFullParams(napi.WhisperSamplingStrategy.Greedy);
      params.nThreads = options.threads;
      params.language = options.language;
      params.translate = false;
      // Each window stands alone: no text of an earlier call (another
      // dictation's, perhaps) is carried into this one as context.
      params.noContext = true;
      params.noTimestamps = true;
      params.printProgress = false;
      params.printRealtime = false;
      params.printTimestamps = false;
      params.printSpecial = false;
      if (options.prompt) params.initialPrompt = options.prompt;
      return context.full(params, samples);
    },
  };
}
