// The GPU engine: whisper.cpp with its Vulkan back end, the linux-x64 Vulkan
// build of the @fugood whisper.node binding, loaded as its own front package
// loads it (the native module of the platform package). The device it runs
// on is chosen by the process's GGML_VK_VISIBLE_DEVICES, set by the helper.
import { createRequire } from "node:module";
import type { Engine, TranscribeOptions } from "./engine.js";

interface FugoodContext {
  transcribeData(data: ArrayBuffer, options: Record<string, unknown>): { promise: Promise<{ result: string }> };
  release(): Promise<void>;
}

export async function createEngine(): Promise<Engine> {
  const module = createRequire(import.meta.url)("@fugood/node-whisper-linux-x64-vulkan") as {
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
