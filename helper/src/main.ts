// The helper program: `main.js cpu|gpu`, started by its launcher with the
// start-up contract's environment. It lists its devices, opens the HTTP API
// and announces the bound port on standard output.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { cpuDevices, gpuDevices, vulkanAdapters } from "./devices.js";
import { Helper, type HelperMode } from "./helper.js";
import { loadManifest } from "./manifest.js";

export const DEFAULT_MODELS_URL = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
const DEFAULT_ENGINE_TIMEOUT_MS = 120_000;

function fail(message: string): never {
  process.stderr.write(`transcription helper: ${message}\n`);
  process.exit(1);
}

function log(line: string): void {
  process.stdout.write(`${line}\n`);
}

async function main(): Promise<void> {
  const mode = process.argv[2] as HelperMode;
  if (mode !== "cpu" && mode !== "gpu") fail("the first argument must be cpu or gpu");
  const env = process.env;
  const modelsDir = env.TRANSCRIPTION_HELPER_MODELS_DIR;
  if (!modelsDir) fail("TRANSCRIPTION_HELPER_MODELS_DIR is not set");
  const port = Number(env.TRANSCRIPTION_HELPER_PORT ?? "0");
  if (!Number.isInteger(port) || port < 0 || port > 65535) fail(`TRANSCRIPTION_HELPER_PORT '${env.TRANSCRIPTION_HELPER_PORT}' is not a port`);
  const host = env.TRANSCRIPTION_HELPER_HOST || "127.0.0.1";
  const timeout = Number(env.TRANSCRIPTION_HELPER_ENGINE_TIMEOUT_MS ?? DEFAULT_ENGINE_TIMEOUT_MS);
  if (!Number.isFinite(timeout) || timeout <= 0) fail("TRANSCRIPTION_HELPER_ENGINE_TIMEOUT_MS must be a positive number of milliseconds");

  let manifest;
  try {
    manifest = loadManifest(env.TRANSCRIPTION_HELPER_MANIFEST);
  } catch (error) {
    fail(`the model manifest cannot be read: ${(error as Error).message}`);
  }

  let devices = cpuDevices();
  if (mode === "gpu") {
    const program = env.TRANSCRIPTION_HELPER_VULKAN_DEVICES ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..", "transcription-helper-vulkan-devices");
    try {
      devices = gpuDevices(vulkanAdapters(program));
    } catch (error) {
      fail(`the Vulkan adapters cannot be listed: ${(error as Error).message}`);
    }
    if (devices.length === 0) fail("no Vulkan device is available; use the CPU helper");
  }

  const helper = new Helper({
    mode,
    modelsDir,
    modelsUrl: env.TRANSCRIPTION_HELPER_MODELS_URL || DEFAULT_MODELS_URL,
    manifest,
    devices,
    engineTimeoutMs: timeout,
    engineEnv: { ...env },
    log,
  });
  const bound = await helper.listen(host, port).catch((error: Error) => fail(`cannot listen on ${host}:${port}: ${error.message}`));
  log(`${mode} helper on ${host}:${bound}, models in ${modelsDir}, devices ${devices.map((d) => `${d.id} (${d.name})`).join(", ")}`);
  log(`TRANSCRIPTION_HELPER_BOUND_PORT=${bound}`);
  const stop = () => {
    helper.close();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

void main();
