// The helper's HTTP API on loopback: health, devices, model status,
// downloads and deletion, and transcription sessions. Requests are answered
// on the event loop; the engine's work runs in the engine process.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { Downloads } from "./downloads.js";
import { displayName, engineThreads, type Device } from "./devices.js";
import { EngineError, EngineHost } from "./engine-host.js";
import { ApiError, floatsOf, readBody, readJson, sendError, sendJson } from "./http-util.js";
import { MODEL_NAMES, isModelName, type ModelEntry, type ModelName } from "./manifest.js";
import { ModelStore } from "./model-store.js";
import { MAX_SESSION_SECONDS, Session, Sessions } from "./sessions.js";

export type HelperMode = "cpu" | "gpu";

export interface HelperConfig {
  mode: HelperMode;
  modelsDir: string;
  modelsUrl: string;
  manifest: Record<ModelName, ModelEntry>;
  devices: Device[];
  engineTimeoutMs: number;
  engineEnv: NodeJS.ProcessEnv;
  log: (line: string) => void;
}

const JSON_LIMIT = 256 * 1024;
const CHUNK_LIMIT = 32 * 1024 * 1024;
const MIN_RATE = 8000;
const MAX_RATE = 384000;
// Mesa's software Vulkan renderer runs the GPU engine on the processor, and
// its first call compiles every compute pipeline for it: a minute on a busy
// machine for a few seconds of audio, where real hardware takes a second.
const SOFTWARE_DEVICE_TIME_SCALE = 5;

export class Helper {
  readonly store: ModelStore;
  readonly downloads: Downloads;
  readonly engine: EngineHost;
  private readonly sessions = new Sessions();
  private server: Server | null = null;

  constructor(readonly config: HelperConfig) {
    this.store = new ModelStore(config.modelsDir, config.manifest);
    this.downloads = new Downloads(this.store, config.modelsUrl, config.log);
    this.engine = new EngineHost({ env: this.envFor(config.devices[0]), timeoutMs: config.engineTimeoutMs, log: config.log });
  }

  private envFor(device: Device | undefined): NodeJS.ProcessEnv {
    const env: NodeJS.ProcessEnv = { ...this.config.engineEnv, TRANSCRIPTION_HELPER_MODE: this.config.mode };
    if (device?.vulkanIndex !== undefined) env.GGML_VK_VISIBLE_DEVICES = String(device.vulkanIndex);
    return env;
  }

  listen(host: string, port: number): Promise<number> {
    const server = createServer((request, response) => {
      this.handle(request, response).catch((error) => {
        const apiError =
          error instanceof ApiError ? error : new ApiError(500, "internal", (error as Error)?.message ?? String(error));
        if (apiError.status >= 500) this.config.log(`${request.method} ${request.url} failed: ${apiError.message}`);
        if (!response.headersSent) sendError(response, apiError);
        else response.destroy();
      });
    });
    // Long finalizes on slow devices must not be cut by the server's own
    // request time-out.
    server.requestTimeout = 0;
    // A page that comes back after a pause reuses its connection; one closed
    // a moment before would fail its request.
    server.keepAliveTimeout = 120_000;
    this.server = server;
    return new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(port, host, () => resolve((server.address() as AddressInfo).port));
    });
  }

  close(): void {
    this.server?.close();
    this.engine.shutdown();
  }

  private async handle(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? "/", "http://helper");
    const parts = url.pathname.split("/").filter(Boolean).map(decodeURIComponent);
    const method = request.method ?? "GET";
    if (method === "GET" && url.pathname === "/health")
      return sendJson(response, 200, { status: "ok", mode: this.config.mode, engine: this.engine.engineName || undefined });
    if (parts[0] !== "v1") throw new ApiError(404, "not_found", `No route for ${method} ${url.pathname}`);
    if (parts[1] === "devices" && parts.length === 2 && method === "GET")
      return sendJson(response, 200, { devices: this.config.devices.map(({ id, name, kind, software, threads }) => ({ id, name, kind, software, threads })) });
    if (parts[1] === "models") return this.models(method, parts.slice(2), url, response);
    if (parts[1] === "transcriptions" && parts[2] === "sessions")
      return this.sessionRoute(method, parts.slice(3), request, response);
    throw new ApiError(404, "not_found", `No route for ${method} ${url.pathname}`);
  }

  private modelOf(name: string | undefined): ModelName {
    if (!name || !isModelName(name))
      throw new ApiError(400, "unknown_model", `Unknown model '${name ?? ""}'; the models are ${MODEL_NAMES.join(", ")}`);
    return name;
  }

  private async models(method: string, parts: string[], url: URL, response: ServerResponse): Promise<void> {
    if (parts.length === 0 && method === "GET") {
      const statuses = await Promise.all(MODEL_NAMES.map((m) => this.store.status(m, false)));
      return sendJson(response, 200, { models: statuses });
    }
    const model = this.modelOf(parts[0]);
    const rest = parts.slice(1);
    if (rest.length === 1 && rest[0] === "status" && method === "GET") {
      const validate = url.searchParams.get("validate") !== "false";
      const status = await this.store.status(model, validate);
      return sendJson(response, 200, { ...status, downloading: this.downloads.isRunning(model) });
    }
    if (rest.length === 0 && method === "DELETE") {
      const cancelled = this.downloads.cancel(model);
      this.engine.forget(this.store.path(model));
      const deleted = this.store.remove(model);
      this.config.log(`model '${model}' deleted${cancelled ? " (its download was cancelled)" : ""}`);
      return sendJson(response, 200, { model, deleted, cancelledDownload: cancelled });
    }
    if (rest.length === 1 && rest[0] === "download" && method === "POST")
      return sendJson(response, 200, await this.downloads.start(model));
    if (rest.length === 2 && rest[0] === "download" && method === "GET") {
      const job = this.downloads.job(rest[1]!);
      if (!job || job.model !== model) throw new ApiError(404, "job_not_found", `No download job '${rest[1]}' for model '${model}'`);
      return sendJson(response, 200, job);
    }
    throw new ApiError(404, "not_found", `No route for ${method} /v1/models/${parts.join("/")}`);
  }

  private deviceFor(id: unknown): Device {
    const wanted = typeof id === "string" ? id.trim().toLowerCase() : "";
    if (!wanted) return this.config.devices[0]!;
    const device = this.config.devices.find((d) => d.id === wanted || (this.config.mode === "cpu" && wanted.startsWith("cpu")));
    if (!device)
      throw new ApiError(400, "unknown_device", `Unknown device '${wanted}'; this helper has ${this.config.devices.map((d) => d.id).join(", ")}`);
    return device;
  }

  private async requireReady(model: ModelName): Promise<void> {
    const status = await this.store.status(model, true);
    if (!status.downloaded) throw new ApiError(404, "model_not_downloaded", `Model '${model}' is not downloaded`);
    if (!status.valid) throw new ApiError(409, "model_invalid", status.validationError ?? `Model '${model}' is not valid`);
  }

  private async sessionRoute(method: string, parts: string[], request: IncomingMessage, response: ServerResponse): Promise<void> {
    if (parts.length === 0 && method === "POST") return this.createSession(request, response);
    const session = parts[0] ? this.sessions.get(parts[0]) : undefined;
    if (!session) throw new ApiError(404, "session_not_found", `No transcription session '${parts[0] ?? ""}'`);
    if (parts.length === 1 && method === "DELETE") {
      this.sessions.release(session.id);
      return sendJson(response, 200, { released: true });
    }
    if (parts.length === 2 && parts[1] === "chunks" && method === "POST") {
      if (session.finalizing) throw new ApiError(409, "session_finalized", "The session is being finalized and takes no more audio");
      const samples = floatsOf(await readBody(request, CHUNK_LIMIT));
      if (session.audioSeconds + samples.length / session.settings.sampleRate > MAX_SESSION_SECONDS)
        throw new ApiError(413, "session_too_long", `A session takes at most ${MAX_SESSION_SECONDS / 60} minutes of audio`);
      session.add(samples);
      return sendJson(response, 200, { receivedSamples: samples.length });
    }
    if (parts.length === 2 && parts[1] === "finalize" && method === "POST") {
      try {
        return sendJson(response, 200, await session.finalize());
      } catch (error) {
        if (error instanceof ApiError) throw error;
        throw new ApiError(500, "transcription_failed", `Transcription failed: ${(error as Error)?.message ?? error}`);
      }
    }
    throw new ApiError(404, "not_found", `No route for ${method} /v1/transcriptions/sessions/${parts.join("/")}`);
  }

  private async createSession(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const body = await readJson(request, JSON_LIMIT);
    const model = this.modelOf(typeof body.model === "string" ? body.model : undefined);
    const rate = body.sampleRate;
    if (typeof rate !== "number" || !Number.isInteger(rate) || rate < MIN_RATE || rate > MAX_RATE)
      throw new ApiError(400, "bad_request", `sampleRate must be a whole number of Hz from ${MIN_RATE} to ${MAX_RATE}`);
    const language = typeof body.language === "string" && /^[a-z]{2,3}$|^auto$/.test(body.language.trim().toLowerCase()) ? body.language.trim().toLowerCase() : "auto";
    const prompt = typeof body.initialPrompt === "string" && body.initialPrompt.trim() ? body.initialPrompt : undefined;
    const device = this.deviceFor(body.deviceId);
    await this.requireReady(model);
    const session = new Session({ model, sampleRate: rate, language, prompt, deviceId: device.id }, (s, samples) => this.decodeWindow(s, device, samples), displayName(device));
    this.sessions.add(session);
    this.config.log(`session ${session.id} created (model ${model}, ${rate} Hz, language ${language}, device ${device.id})`);
    return sendJson(response, 200, { sessionId: session.id, model, sampleRate: rate, deviceId: device.id });
  }

  private async decodeWindow(session: Session, device: Device, samples: Float32Array): Promise<{ text: string; ms: number }> {
    const model = session.settings.model;
    await this.requireReady(model);
    this.engine.useEnv(this.envFor(device), device.software ? SOFTWARE_DEVICE_TIME_SCALE : 1);
    try {
      const outcome = await this.engine.transcribe(this.store.path(model), samples, {
        language: session.settings.language,
        prompt: session.settings.prompt,
        threads: engineThreads(),
      });
      this.config.log(`session ${session.id} window of ${(samples.length / 16000).toFixed(1)} s decoded in ${Math.round(outcome.ms)} ms`);
      return outcome;
    } catch (error) {
      if (error instanceof EngineError) this.config.log(`engine call failed: ${error.message}`);
      throw error;
    }
  }
}
