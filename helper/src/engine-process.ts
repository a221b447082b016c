// The engine process: loads the speech engine and answers the helper's
// requests one at a time over the IPC channel. It runs apart from the
// helper's HTTP server so that a call that hangs or crashes inside the
// native engine takes down only this process, which the helper then kills
// and starts again.
import { pathToFileURL } from "node:url";
import type { Engine, TranscribeOptions } from "./engines/engine.js";

export type EngineRequest =
  | { id: number; op: "load"; path: string }
  | { id: number; op: "transcribe"; samples: Float32Array; options: TranscribeOptions };

export type EngineReply = { id: number; ok: true; text?: string; ms: number } | { id: number; ok: false; error: string; ms: number };

async function engineModule(): Promise<{ createEngine: () => Promise<Engine> }> {
  const configured = process.env.TRANSCRIPTION_HELPER_ENGINE_MODULE;
  if (configured) return import(pathToFileURL(configured).href);
  return process.env.TRANSCRIPTION_HELPER_MODE === "gpu" ? import("./engines/gpu.js") : import("./engines/cpu.js");
}

async function answer(engine: Engine, request: EngineRequest): Promise<EngineReply> {
  const started = performance.now();
  try {
    if (request.op === "load") {
      await engine.load(request.path);
      return { id: request.id, ok: true, ms: performance.now() - started };
    }
    const text = await engine.transcribe(request.samples, request.options);
    return { id: request.id, ok: true, text, ms: performance.now() - started };
  } catch (error) {
    return { id: request.id, ok: false, error: (error as Error)?.message ?? String(error), ms: performance.now() - started };
  }
}

async function main(): Promise<void> {
  const engine = await (await engineModule()).createEngine();
  let queue = Promise.resolve();
  process.on("message", (request: EngineRequest) => {
    queue = queue.then(async () => {
      process.send?.(await answer(engine, request));
    });
  });
  process.on("disconnect", () => process.exit(0));
  process.send?.({ id: 0, ok: true, ms: 0, text: engine.name });
}

main().catch((error) => {
  process.stderr.write(`engine failed to start: ${(error as Error)?.stack ?? error}\n`);
  process.exit(70);
});
