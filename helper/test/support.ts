// What the helper's tests share: generated models with a manifest that pins
// them, the fake model host, a helper started through its launcher, small
// HTTP calls and waiting for a state with a deadline.
import { spawn, type ChildProcess } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { MODEL_NAMES, type ModelName } from "../src/manifest.js";
import { LARGE_V3_SMALL_SHAPE, SMALL_SHAPE, testManifest, writeTestModel } from "../tools/test-model.js";

export function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must name the built program (ctest sets it)`);
  return value;
}

export function tempDir(prefix: string): string {
  return mkdtempSync(join(tmpdir(), `lorvo-helper-${prefix}-`));
}

export interface Fixture {
  root: string;
  hostDir: string;
  manifestPath: string;
  modelFile(model: string): string;
}

// The served models: tiny, base, small and medium are one small generated
// model, turbo and large one of the third generation's shape (128 mel bins).
export function makeFixture(): Fixture {
  const root = tempDir("fixture");
  const hostDir = join(root, "host");
  const small = join(root, "small.bin");
  const large = join(root, "large.bin");
  writeTestModel(small, SMALL_SHAPE, 1);
  writeTestModel(large, LARGE_V3_SMALL_SHAPE, 2);
  const sourceOf = (model: string) => (model === "turbo" || model === "large" ? large : small);
  const manifest = testManifest(sourceOf);
  const manifestPath = join(root, "manifest.json");
  writeFileSync(manifestPath, JSON.stringify(manifest));
  mkdirSync(hostDir, { recursive: true });
  for (const model of MODEL_NAMES) copyFileSync(sourceOf(model), join(hostDir, manifest[model].file));
  return { root, hostDir, manifestPath, modelFile: (model) => manifest[model as ModelName].file };
}

// Reads lines of a child's standard output until one matches.
function awaitLine(child: ChildProcess, pattern: RegExp, timeoutMs: number, lines: string[]): Promise<RegExpMatchArray> {
  return new Promise((resolve, reject) => {
    const reader = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms:\n${lines.join("\n")}`)), timeoutMs);
    reader.on("line", (line) => {
      lines.push(line);
      const match = line.trim().match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`exited (code ${code}, signal ${signal}) before a line matching ${pattern}:\n${lines.join("\n")}`));
    });
  });
}

export interface FakeHost {
  base(behaviour?: string): string;
  stop(): void;
}

export async function startFakeHost(dir: string): Promise<FakeHost> {
  const child = spawn(required("FAKE_MODEL_HOST"), [dir], { stdio: ["ignore", "pipe", "inherit"] });
  const match = await awaitLine(child, /^FAKE_MODEL_HOST_PORT=(\d+)$/, 30_000, []);
  const port = Number(match[1]);
  return {
    base: (behaviour = "ok") => `http://127.0.0.1:${port}/${behaviour}`,
    stop: () => child.kill("SIGKILL"),
  };
}

export interface RunningHelper {
  base: string;
  port: number;
  child: ChildProcess;
  stdout: string[];
  stderr: string[];
  stop(): Promise<void>;
}

export function launcher(mode: "cpu" | "gpu"): string {
  return join(required("TRANSCRIPTION_HELPER_BIN_DIR"), `transcription-helper-${mode}`);
}

// Starts a helper as the application does (no arguments, the contract's
// environment) plus `extra`, through the built launcher or `program`.
export async function startHelper(
  mode: "cpu" | "gpu",
  modelsDir: string,
  extra: Record<string, string> = {},
  program = launcher(mode),
): Promise<RunningHelper> {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    TRANSCRIPTION_HELPER_HOST: "127.0.0.1",
    TRANSCRIPTION_HELPER_PORT: "0",
    TRANSCRIPTION_HELPER_MODELS_DIR: modelsDir,
    TRANSCRIPTION_HELPER_THREADS: "1",
    ...(mode === "gpu" ? { GGML_VK_DISABLE_COOPMAT: "1" } : {}),
    ...extra,
  };
  const child = spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  const stdout: string[] = [];
  const stderr: string[] = [];
  child.stderr!.on("data", (d: Buffer) => stderr.push(d.toString()));
  const match = await awaitLine(child, /^TRANSCRIPTION_HELPER_BOUND_PORT=(\d+)$/, 30_000, stdout);
  const port = Number(match[1]);
  return {
    base: `http://127.0.0.1:${port}`,
    port,
    child,
    stdout,
    stderr,
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once("exit", () => resolve());
        child.kill("SIGTERM");
      }),
  };
}

export interface Reply {
  status: number;
  body: any;
}

export async function call(base: string, method: string, path: string, body?: unknown): Promise<Reply> {
  const init: RequestInit = { method };
  if (body instanceof Float32Array) {
    init.body = Buffer.from(body.buffer, body.byteOffset, body.byteLength);
    init.headers = { "Content-Type": "application/octet-stream" };
  } else if (body instanceof Uint8Array) {
    init.body = body;
    init.headers = { "Content-Type": "application/octet-stream" };
  } else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { "Content-Type": "application/json" };
  }
  const response = await fetch(base + path, init);
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

// Polls `probe` until it gives a value other than undefined.
export async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = 60_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A job's replies from start to its end.
export async function downloadJob(base: string, model: string): Promise<any[]> {
  const first = await call(base, "POST", `/v1/models/${model}/download`);
  if (first.status !== 200) throw new Error(`download start answered ${first.status}: ${JSON.stringify(first.body)}`);
  const seen = [first.body];
  await waitFor(`the download of ${model} to end`, async () => {
    const last = seen[seen.length - 1];
    if (last.status === "completed" || last.status === "failed") return true;
    const next = await call(base, "GET", `/v1/models/${model}/download/${last.jobId}`);
    seen.push(next.body);
    return undefined;
  });
  return seen;
}

// Speech-like test audio: a few tones that come and go, `seconds` long.
export function testAudio(seconds: number, rate: number, seed = 1): Float32Array {
  const samples = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < samples.length; i++) {
    const t = i / rate;
    samples[i] =
      0.3 * Math.sin(2 * Math.PI * (220 + 40 * seed) * t) * Math.sin(2 * Math.PI * 1.5 * t) +
      0.1 * Math.sin(2 * Math.PI * 880 * t + seed);
  }
  return samples;
}

// A whole session: create, chunks of `chunk` samples, finalize, release.
export async function transcribe(base: string, model: string, samples: Float32Array, rate: number, chunk = 16000): Promise<Reply> {
  const created = await call(base, "POST", "/v1/transcriptions/sessions", { model, sampleRate: rate, language: "en" });
  if (created.status !== 200) return created;
  const path = `/v1/transcriptions/sessions/${created.body.sessionId}`;
  for (let at = 0; at < samples.length; at += chunk) {
    const sent = await call(base, "POST", `${path}/chunks`, samples.subarray(at, at + chunk));
    if (sent.status !== 200) return sent;
  }
  const finalized = await call(base, "POST", `${path}/finalize`);
  await call(base, "DELETE", path);
  return finalized;
}

export interface Stand {
  fixture: Fixture;
  host: FakeHost;
  helper: RunningHelper;
  models: string;
  stop(): Promise<void>;
}

// A fixture served by the fake model host, and a helper that downloads from
// it ("ok") into a fresh models folder.
export async function startStand(mode: "cpu" | "gpu", extra: Record<string, string> = {}): Promise<Stand> {
  const fixture = makeFixture();
  const host = await startFakeHost(fixture.hostDir);
  const models = tempDir("models");
  const helper = await startHelper(mode, models, {
    TRANSCRIPTION_HELPER_MANIFEST: fixture.manifestPath,
    TRANSCRIPTION_HELPER_MODELS_URL: host.base("ok"),
    ...extra,
  });
  return {
    fixture,
    host,
    helper,
    models,
    stop: async () => {
      await helper.stop();
      host.stop();
    },
  };
}
