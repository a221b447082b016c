// The client of one local transcription helper (CPU or GPU build): it has
// the native side start the helper, then speaks the helper's HTTP API over
// loopback through the native HTTP bridge, with per-operation attempts and
// back-off, model readiness checks, downloads and transcription sessions.
//
// A request that gets no answer within the time-out is abandoned, but the
// helper is left alone: a helper busy with a long transcription is not
// broken, and restarting it would throw that work away. Only a failed
// connection counts as a transport error that resets the helper.
import { invoke, logger } from "../../../bridge";
import type { DownloadJob, HelperMode, LocalDevice, ModelStatus } from "../settings-state";
import { bridgeFetch, errorMessage } from "../providers/http";
import { TARGET_RATE, createStreamDecimator } from "../audio";
import { HelperMissingError, helperPresence } from "./presence";
import { ModelDownloadError, reportDownload, watchDownloads } from "./downloads";

export type { HelperMode };

export const REQUEST_TIMEOUT_MS = 120_000;
export const RETRY_BACKOFF_MS = 250;
export const DOWNLOAD_POLL_MS = 500;
export const DOWNLOAD_DEADLINE_MS = 45 * 60 * 1000;
export const TRANSCRIBE_BLOCK_SAMPLES = 16000;

export class SidecarRequestError extends Error {
  constructor(
    message: string,
    readonly status?: number,
    readonly code?: string,
    readonly timedOut = false,
  ) {
    super(message);
    this.name = "SidecarRequestError";
  }

  // No HTTP answer because the connection failed (not because it was slow).
  get transport(): boolean {
    return this.status === undefined && !this.timedOut;
  }
}

export function isMissingModelError(error: unknown): boolean {
  return (
    error instanceof SidecarRequestError &&
    error.status === 404 &&
    (error.code === undefined || error.code === "model_not_downloaded")
  );
}

export interface HelperRuntime {
  port: number;
  baseUrl: string;
  pid: number;
}

interface LocalTranscriptionStatus {
  mode: string;
  running: boolean;
  port: number | null;
  baseUrl: string | null;
  pid: number | null;
}

export interface FinalizeReply {
  text: string;
  model: string;
  inferenceDevice: string;
  durationMs: number;
  mode: HelperMode;
}

export interface SessionOptions {
  model: string;
  sampleRate: number;
  language: string;
  initialPrompt?: string | null;
  deviceId?: string | null;
}

export interface HelperSession {
  writeAudioChunk(samples: Float32Array): void;
  finalize(): Promise<FinalizeReply>;
  cleanup(): Promise<void>;
}

export interface ClientTiming {
  requestTimeoutMs: number;
  backoffMs: number;
  pollMs: number;
  downloadDeadlineMs: number;
}

const DEFAULT_TIMING: ClientTiming = {
  requestTimeoutMs: REQUEST_TIMEOUT_MS,
  backoffMs: RETRY_BACKOFF_MS,
  pollMs: DOWNLOAD_POLL_MS,
  downloadDeadlineMs: DOWNLOAD_DEADLINE_MS,
};

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the helper through the native supervisor; concurrent callers share
// one start, a failed start is forgotten so the next call tries again.
export class SidecarRuntime {
  private runtime: HelperRuntime | null = null;
  private starting: Promise<HelperRuntime> | null = null;

  constructor(readonly mode: HelperMode) {}

  get label(): string {
    return `local-sidecar:${this.mode}`;
  }

  ensureStarted(): Promise<HelperRuntime> {
    if (this.runtime) return Promise.resolve(this.runtime);
    if (!this.starting) {
      this.starting = this.start().finally(() => {
        this.starting = null;
      });
    }
    return this.starting;
  }

  private async start(): Promise<HelperRuntime> {
    const presence = await helperPresence(this.mode);
    if (presence && !presence.installed) throw new HelperMissingError(presence);
    try {
      const status = await invoke<LocalTranscriptionStatus>("local_transcription_ensure_started", { mode: this.mode });
      if (!status?.running || !status.baseUrl || status.port == null || status.pid == null) {
        throw new Error(`${this.label} did not report a running helper`);
      }
      this.runtime = { port: status.port, baseUrl: status.baseUrl, pid: status.pid };
      return this.runtime;
    } catch (error) {
      logger.error(`[${this.label}] Failed to start: ${errorMessage(error)}`);
      throw error;
    }
  }

  async reset(): Promise<void> {
    this.runtime = null;
    await invoke("local_transcription_stop", { mode: this.mode }).catch(() => undefined);
  }
}

interface RequestSpec {
  method: string;
  path: string;
  attempts: number;
  headers?: Record<string, string>;
  body?: Uint8Array | string;
}

async function errorFromReply(response: Response): Promise<SidecarRequestError> {
  const fallback = `Sidecar request failed (${response.status})`;
  const text = await response.text().catch(() => "");
  try {
    const parsed = JSON.parse(text) as { error?: { code?: unknown; message?: unknown } };
    const message = typeof parsed?.error?.message === "string" && parsed.error.message ? parsed.error.message : fallback;
    const code = typeof parsed?.error?.code === "string" ? parsed.error.code : undefined;
    return new SidecarRequestError(message, response.status, code);
  } catch {
    return new SidecarRequestError(text.trim() || fallback, response.status);
  }
}

export class LocalSidecarClient {
  readonly runtime: SidecarRuntime;
  private readonly readyModels = new Map<string, Promise<void>>();
  private readonly downloads = new Map<string, Promise<ModelStatus>>();
  private readonly timing: ClientTiming;

  constructor(
    readonly mode: HelperMode,
    timing: Partial<ClientTiming> = {},
  ) {
    this.runtime = new SidecarRuntime(mode);
    this.timing = { ...DEFAULT_TIMING, ...timing };
  }

  private get label(): string {
    return this.runtime.label;
  }

  ensureStarted(): Promise<HelperRuntime> {
    return this.runtime.ensureStarted();
  }

  private async send<T>(base: string, spec: RequestSpec): Promise<T> {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, this.timing.requestTimeoutMs);
    const timeout = new Promise<never>((_, reject) =>
      controller.signal.addEventListener("abort", () =>
        reject(new SidecarRequestError(`Sidecar request timed out after ${this.timing.requestTimeoutMs} ms`, undefined, undefined, true)),
      ),
    );
    try {
      const exchange = (async () => {
        let response: Response;
        try {
          response = await bridgeFetch(base + spec.path, { method: spec.method, headers: spec.headers, body: spec.body ?? null, signal: controller.signal });
        } catch (error) {
          if (timedOut) throw new SidecarRequestError("Sidecar request timed out", undefined, undefined, true);
          throw new SidecarRequestError(errorMessage(error));
        }
        if (!response.ok) throw await errorFromReply(response);
        const text = await response.text();
        return (text ? JSON.parse(text) : null) as T;
      })();
      return await Promise.race([exchange, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  async request<T>(spec: RequestSpec): Promise<T> {
    for (let attempt = 1; ; attempt++) {
      const runtime = await this.runtime.ensureStarted();
      try {
        return await this.send<T>(runtime.baseUrl, spec);
      } catch (error) {
        const transport = error instanceof SidecarRequestError && error.transport;
        const status = error instanceof SidecarRequestError ? error.status : undefined;
        const retriable = transport || (status !== undefined && status >= 500);
        logger.warning(
          `[${this.label}] request failed for ${spec.path} (attempt ${attempt}/${spec.attempts}, transport=${transport}, retriable=${retriable}): ${errorMessage(error)}`,
        );
        if (transport) {
          logger.warning(`[${this.label}] disposing runtime due to transport error`);
          await this.runtime.reset();
        }
        if (!retriable || attempt >= spec.attempts) throw error;
        await sleep(this.timing.backoffMs * attempt);
      }
    }
  }

  modelStatus(model: string, validate = true): Promise<ModelStatus> {
    return this.request<ModelStatus>({
      method: "GET",
      path: `/v1/models/${encodeURIComponent(model)}/status?validate=${validate}`,
      attempts: 2,
    });
  }

  async listDevices(): Promise<LocalDevice[]> {
    const reply = await this.request<{ devices?: { id: string; name: string }[] }>({ method: "GET", path: "/v1/devices", attempts: 1 });
    return (reply?.devices ?? []).map((device) => ({ ...device, mode: this.mode }));
  }

  async deleteModel(model: string): Promise<void> {
    await this.request({ method: "DELETE", path: `/v1/models/${encodeURIComponent(model)}`, attempts: 2 });
    this.forgetModel(model);
  }

  forgetModel(model: string): void {
    this.readyModels.delete(model);
  }

  markReady(model: string): void {
    this.readyModels.set(model, Promise.resolve());
    reportDownload({ kind: "ready", model, mode: this.mode });
  }

  private notReadyText(status: ModelStatus, model: string): string {
    return status.validationError || `Model '${model}' failed validation (${this.mode.toUpperCase()})`;
  }

  ensureModelReady(model: string): Promise<void> {
    const cached = this.readyModels.get(model);
    if (cached) return cached;
    const check = (async () => {
      const status = await this.modelStatus(model, true);
      if (!(status.downloaded && status.valid)) await this.fetchModel(model);
      this.markReady(model);
    })();
    this.readyModels.set(model, check);
    check.catch(() => {
      if (this.readyModels.get(model) === check) this.readyModels.delete(model);
    });
    return check;
  }

  // One download of a model at a time: a caller that comes while it runs
  // joins it and hears its progress from then on.
  private fetchModel(model: string, onProgress?: (job: DownloadJob) => void): Promise<ModelStatus> {
    let download = this.downloads.get(model);
    if (!download) {
      download = this.runDownload(model).finally(() => this.downloads.delete(model));
      this.downloads.set(model, download);
    }
    if (!onProgress) return download;
    const stop = watchDownloads((event) => {
      if (event.kind === "progress" && event.model === model && event.mode === this.mode) onProgress(event.job);
    });
    return download.finally(stop);
  }

  private async runDownload(model: string): Promise<ModelStatus> {
    try {
      await this.downloadJob(model);
      const status = await this.modelStatus(model, true);
      if (!(status.downloaded && status.valid)) throw new ModelDownloadError(this.notReadyText(status, model), model);
      this.markReady(model);
      reportDownload({ kind: "completed", model, mode: this.mode });
      return status;
    } catch (error) {
      reportDownload({ kind: "failed", model, mode: this.mode, error: errorMessage(error) });
      throw error;
    }
  }

  private async downloadJob(model: string): Promise<void> {
    const path = `/v1/models/${encodeURIComponent(model)}/download`;
    const deadline = Date.now() + this.timing.downloadDeadlineMs;
    const mode = this.mode.toUpperCase();
    let job = await this.request<DownloadJob>({ method: "POST", path, attempts: 2 });
    for (;;) {
      reportDownload({ kind: "progress", model, mode: this.mode, job });
      if (job.status === "completed") return;
      if (job.status === "failed") throw new ModelDownloadError(job.error || `Model download failed for '${model}' (${mode})`, model);
      if (Date.now() >= deadline) throw new ModelDownloadError(`Model download timed out for '${model}' (${mode})`, model);
      await sleep(this.timing.pollMs);
      job = await this.request<DownloadJob>({ method: "GET", path: `${path}/${encodeURIComponent(job.jobId)}`, attempts: 1 });
    }
  }

  downloadModel(model: string, onProgress?: (job: DownloadJob) => void): Promise<ModelStatus> {
    return this.fetchModel(model, onProgress);
  }

  private deviceIdFor(deviceId: string | null | undefined): string | undefined {
    const id = (deviceId ?? "").trim().toLowerCase();
    return id.startsWith(`${this.mode}:`) ? id : undefined;
  }

  async createSession(options: SessionOptions): Promise<HelperSession> {
    await this.ensureModelReady(options.model);
    const ratio = options.sampleRate / TARGET_RATE;
    const decimate = Number.isInteger(ratio) && ratio > 1 ? createStreamDecimator(ratio) : null;
    const body: Record<string, unknown> = {
      model: options.model,
      sampleRate: decimate ? TARGET_RATE : options.sampleRate,
      language: options.language,
      initialPrompt: options.initialPrompt || undefined,
      deviceId: this.deviceIdFor(options.deviceId),
    };
    const reply = await this.request<{ sessionId: string }>({
      method: "POST",
      path: "/v1/transcriptions/sessions",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      attempts: 2,
    }).catch((error: unknown) => {
      // The file went away behind the cached readiness: check it afresh next time.
      if (isMissingModelError(error)) this.forgetModel(options.model);
      throw error;
    });
    this.markReady(options.model);
    logger.info(`[${this.label}] created streaming session ${reply.sessionId}`);
    return new StreamingHelperSession(this, reply.sessionId, options.model, decimate);
  }

  // Sends a whole recording through one session; a missing model is
  // downloaded once and the recording sent again.
  async transcribe(options: SessionOptions & { samples: Float32Array }): Promise<FinalizeReply> {
    try {
      return await this.transcribeOnce(options);
    } catch (error) {
      if (!isMissingModelError(error)) throw error;
      this.forgetModel(options.model);
      await this.downloadModel(options.model);
      return this.transcribeOnce(options);
    }
  }

  private async transcribeOnce(options: SessionOptions & { samples: Float32Array }): Promise<FinalizeReply> {
    const session = await this.createSession(options);
    try {
      for (let i = 0; i < options.samples.length; i += TRANSCRIBE_BLOCK_SAMPLES) {
        session.writeAudioChunk(options.samples.subarray(i, i + TRANSCRIBE_BLOCK_SAMPLES));
      }
      return await session.finalize();
    } catch (error) {
      if (isMissingModelError(error)) this.forgetModel(options.model);
      await session.cleanup();
      throw error;
    }
  }
}

function floatBytes(samples: Float32Array): Uint8Array {
  const bytes = new Uint8Array(samples.length * 4);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) view.setFloat32(i * 4, samples[i] ?? 0, true);
  return bytes;
}

class StreamingHelperSession implements HelperSession {
  private queue: Promise<void> = Promise.resolve();
  private chunkError: unknown = null;
  private finalizing = false;
  private released = false;
  private result: Promise<FinalizeReply> | null = null;

  constructor(
    private readonly client: LocalSidecarClient,
    private readonly sessionId: string,
    private readonly model: string,
    private readonly decimate: ((chunk: Float32Array) => Float32Array) | null,
  ) {}

  private get label(): string {
    return `local-sidecar:${this.client.mode}`;
  }

  private get path(): string {
    return `/v1/transcriptions/sessions/${encodeURIComponent(this.sessionId)}`;
  }

  writeAudioChunk(samples: Float32Array): void {
    if (this.finalizing || this.released || this.chunkError !== null || samples.length === 0) return;
    const reduced = this.decimate ? this.decimate(samples) : samples;
    if (reduced.length === 0) return;
    const bytes = floatBytes(reduced);
    this.queue = this.queue.then(async () => {
      if (this.chunkError !== null) return;
      try {
        await this.client.request({
          method: "POST",
          path: `${this.path}/chunks`,
          headers: { "Content-Type": "application/octet-stream" },
          body: bytes,
          attempts: 1,
        });
      } catch (error) {
        this.chunkError = error;
        logger.warning(`[${this.label}] failed to stream audio chunk (${errorMessage(error)})`);
      }
    });
  }

  finalize(): Promise<FinalizeReply> {
    if (!this.result) {
      this.finalizing = true;
      this.result = this.runFinalize().finally(() => this.release("release"));
    }
    return this.result;
  }

  private async runFinalize(): Promise<FinalizeReply> {
    await this.queue;
    if (this.chunkError !== null) {
      logger.warning(`[${this.label}] finalize aborting due to queued chunk error: ${errorMessage(this.chunkError)}`);
      throw this.chunkError;
    }
    logger.info(`[${this.label}] sending finalize request for session ${this.sessionId}`);
    const reply = await this.client.request<Omit<FinalizeReply, "mode">>({ method: "POST", path: `${this.path}/finalize`, attempts: 2 });
    logger.info(`[${this.label}] finalize response received (${(reply.text ?? "").length} chars)`);
    this.client.markReady(this.model);
    return { text: reply.text ?? "", model: reply.model, inferenceDevice: reply.inferenceDevice, durationMs: reply.durationMs, mode: this.client.mode };
  }

  private async release(kind: "release" | "clean up"): Promise<void> {
    if (this.released) return;
    this.released = true;
    try {
      await this.client.request({ method: "DELETE", path: this.path, attempts: 1 });
    } catch (error) {
      const what = kind === "release" ? "release" : "clean up";
      logger.verbose(`[${this.label}] failed to ${what} transcription session (${errorMessage(error)})`);
    }
  }

  cleanup(): Promise<void> {
    this.finalizing = true;
    return this.release("clean up");
  }
}
