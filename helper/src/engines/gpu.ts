// The GPU engine: whisper.cpp with its Vulkan back end, as the
// @fugood/whisper.node package ships it for linux-x64. The device it runs on
// is chosen by the process's GGML_VK_VISIBLE_DEVICES, set by the helper.
import type { Engine, TranscribeOptions } from "./engine.js";

interface FugoodContext {
  transcribeData(data: ArrayBuffer, options: Record<string, unknown>): { promise: Promise<{ result: string }> };
  release(): Promise<void>;
}

export async function createEngine(): Promise<Engine> {
  const { loadWhisperModule } = await import("@fugood/whisper.node");
  const module = (await loadWhisperModule("vulkan")) as unknown as {
    WhisperContext: new (options: { filePath: string; useGpu: boolean }) => FugoodContext;
  };
  let context: FugoodContext | null = null;
  return {
    name: "whisper.cpp (Vulkan)",
    async load(path: string) {
      if (context) await context.release().catch(() => undefined);
      context = null;
      context = new module.WhisperContext({ filePath: path, useGpu: true });
    },
    async transcribe(samples: Float32Array, options: TranscribeOptions) {
      if (!context) throw new Error("no model is loaded");
      const data = samples.buffer.slice(samples.byteOffset, samples.byteOffset + samples.byteLength) as ArrayBuffer;
      const { promise } = context.transcribeData(data, {
        language: options.language,
        maxThreads: options.threads,
        temperature: 0,
        ...(options.prompt ? { prompt: options.prompt } : {}),
      });
      return (await promise).result;
    },
  };
}
