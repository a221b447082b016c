// Figures of the local transcription helper with a model of tiny's real
// dimensions (random weights, generated here): the time from the start to
// the bound-port line, the model's load, and the finalize after 3 s and
// 30 s of audio streamed in real time (100 ms chunks). Run through
// transcription_helper_bench.sh, which pins it to one and to two cores.
//   node bench/transcription_helper_bench.mjs BUILD_DIR
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const build = resolve(process.argv[2] ?? "build");
const { TINY_SHAPE, testManifest, writeTestModel } = await import(join(build, "helper/dist/tools/test-model.js"));
const cores = process.env.BENCH_CORES ?? "all";

const cache = join(tmpdir(), "lorvo-helper-bench");
mkdirSync(cache, { recursive: true });
const model = join(cache, "ggml-tiny-shaped.bin");
if (!existsSync(model)) writeTestModel(model, TINY_SHAPE, 7);
const manifest = testManifest(() => model);
const root = mkdtempSync(join(tmpdir(), "lorvo-helper-bench-run-"));
const models = join(root, "models");
mkdirSync(models);
writeFileSync(join(root, "manifest.json"), JSON.stringify(manifest));
// A hard link where it can be, so the 77 MB are not copied for every run.
try {
  linkSync(model, join(models, "ggml-tiny.bin"));
} catch {
  copyFileSync(model, join(models, "ggml-tiny.bin"));
}

const started = performance.now();
const child = spawn(join(build, "src/transcription-helper-cpu"), [], {
  env: {
    ...process.env,
    TRANSCRIPTION_HELPER_HOST: "127.0.0.1",
    TRANSCRIPTION_HELPER_PORT: "0",
    TRANSCRIPTION_HELPER_MODELS_DIR: models,
    TRANSCRIPTION_HELPER_MANIFEST: join(root, "manifest.json"),
    // The figures are the engine's own times, however long they are on a
    // busy machine; the helper's time-out is not what is measured.
    TRANSCRIPTION_HELPER_ENGINE_TIMEOUT_MS: "1800000",
  },
  stdio: ["ignore", "pipe", "inherit"],
});
const lines = [];
const waiters = [];
createInterface({ input: child.stdout }).on("line", (line) => {
  lines.push(line);
  for (const w of waiters.splice(0)) w();
});
async function line(pattern) {
  for (;;) {
    const found = lines.map((l) => l.match(pattern)).find(Boolean);
    if (found) return found;
    await new Promise((r) => waiters.push(r));
  }
}
const port = Number((await line(/^TRANSCRIPTION_HELPER_BOUND_PORT=(\d+)$/))[1]);
const startMs = performance.now() - started;
const base = `http://127.0.0.1:${port}`;

async function post(path, body, json = true) {
  const response = await fetch(base + path, {
    method: "POST",
    headers: { "Content-Type": json ? "application/json" : "application/octet-stream" },
    body: json ? JSON.stringify(body) : body,
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  return response.json();
}

function audio(seconds) {
  const samples = new Float32Array(seconds * 16000);
  for (let i = 0; i < samples.length; i++) samples[i] = 0.3 * Math.sin((2 * Math.PI * 220 * i) / 16000) * Math.sin(i / 4000);
  return samples;
}

async function streamed(seconds) {
  const { sessionId } = await post("/v1/transcriptions/sessions", { model: "tiny", sampleRate: 16000, language: "en" });
  const samples = audio(seconds);
  const chunk = 1600;
  const t0 = performance.now();
  for (let at = 0, n = 0; at < samples.length; at += chunk, n++) {
    const due = t0 + n * 100;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    await post(`/v1/transcriptions/sessions/${sessionId}/chunks`, Buffer.from(samples.buffer, at * 4, Math.min(chunk, samples.length - at) * 4), false);
  }
  const f0 = performance.now();
  const reply = await post(`/v1/transcriptions/sessions/${sessionId}/finalize`);
  return { finalizeMs: performance.now() - f0, engineMs: reply.durationMs };
}

// A figure that could not be taken is printed with the reason, and the run
// goes on with the next one.
async function attempt(work) {
  try {
    return await work();
  } catch (error) {
    return { error: error.message };
  }
}

// The first session loads the model; its load time is the helper's own figure.
const warm = await attempt(() => streamed(1));
const loaded = lines.map((l) => l.match(/model .* loaded in (\d+) ms/)).find(Boolean);
const short = await attempt(() => streamed(3));
const long = await attempt(() => streamed(30));
child.kill("SIGTERM");
const row = (name, value) => console.log(`${name.padEnd(44)} ${value.padStart(9)}   (cores: ${cores})`);
const figure = (name, ms) => row(name, `${ms.toFixed(0)} ms`);
const finalize = (name, run) => (run.error ? row(name, `failed: ${run.error}`) : figure(name, run.finalizeMs));
figure("start to TRANSCRIPTION_HELPER_BOUND_PORT", startMs);
if (loaded) figure("model load (tiny-shaped, 77 MB)", Number(loaded[1]));
else row("model load (tiny-shaped, 77 MB)", `failed: ${warm.error ?? "no load line"}`);
finalize("finalize after 3 s streamed in real time", short);
finalize("finalize after 30 s streamed in real time", long);
if (!long.error) row("real-time factor of the 30 s window", (long.engineMs / 30000).toFixed(3));
