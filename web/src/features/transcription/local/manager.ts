// The one owner of both local helpers. It prefers the GPU helper when the
// device asks for it and falls back to the CPU helper for the rest of the
// run as soon as the GPU helper cannot start or breaks mid-request.
import { logger } from "../../../bridge";
import { LOCAL_MODEL_NAMES, type DownloadJob, type LocalDevice, type ModelStatus } from "../settings-state";
import { errorMessage } from "../providers/http";
import {
  LocalSidecarClient,
  SidecarRequestError,
  type ClientTiming,
  type FinalizeReply,
  type HelperSession,
  type SessionOptions,
} from "./client";
import { isHelperMissing } from "./presence";

export interface ManagerTranscribeOptions extends SessionOptions {
  preferGpu: boolean;
  samples: Float32Array;
}

export interface ManagerSession extends HelperSession {
  mode: "cpu" | "gpu";
}

// Errors that mean the GPU helper itself is unusable, not the request.
export function worthGpuFallback(error: unknown): boolean {
  if (error instanceof SidecarRequestError) return error.transport;
  const message = errorMessage(error).toLowerCase();
  return message.includes("sidecar") || message.includes("request failed");
}

export class LocalTranscriptionManager {
  readonly cpu: LocalSidecarClient;
  readonly gpu: LocalSidecarClient;
  gpuUnavailable = false;

  constructor(timing: Partial<ClientTiming> = {}) {
    this.cpu = new LocalSidecarClient("cpu", timing);
    this.gpu = new LocalSidecarClient("gpu", timing);
  }

  private markGpuUnavailable(error: unknown): void {
    if (!this.gpuUnavailable && !isHelperMissing(error))
      logger.warning(`[local-sidecar:gpu] unavailable, falling back to CPU (${errorMessage(error)})`);
    this.gpuUnavailable = true;
  }

  // The helper to use: the GPU one when preferred and it starts.
  async chooseClient(preferGpu: boolean): Promise<LocalSidecarClient> {
    if (!preferGpu || this.gpuUnavailable) return this.cpu;
    try {
      await this.gpu.ensureStarted();
      return this.gpu;
    } catch (error) {
      this.markGpuUnavailable(error);
      return this.cpu;
    }
  }

  private async withGpuFallback<T>(preferGpu: boolean, run: (client: LocalSidecarClient, onCpuFallback: boolean) => Promise<T>): Promise<T> {
    const client = await this.chooseClient(preferGpu);
    if (client === this.cpu) return run(client, preferGpu);
    try {
      return await run(client, false);
    } catch (error) {
      if (!worthGpuFallback(error)) throw error;
      this.markGpuUnavailable(error);
      return run(this.cpu, true);
    }
  }

  async listAvailableDevices(): Promise<LocalDevice[]> {
    const devices = await this.cpu.listDevices();
    if (this.gpuUnavailable) return devices;
    try {
      await this.gpu.ensureStarted();
      return [...devices, ...(await this.gpu.listDevices())];
    } catch (error) {
      this.markGpuUnavailable(error);
      return devices;
    }
  }

  async listModelStatuses(options: { preferGpu: boolean; validate?: boolean; models?: readonly string[] }): Promise<Record<string, ModelStatus>> {
    const client = await this.chooseClient(options.preferGpu);
    const models = options.models ?? LOCAL_MODEL_NAMES;
    const statuses = await Promise.all(models.map((model) => client.modelStatus(model, options.validate ?? true)));
    return Object.fromEntries(models.map((model, i) => [model, statuses[i]!]));
  }

  async getModelStatus(options: { model: string; preferGpu: boolean; validate?: boolean }): Promise<ModelStatus> {
    return (await this.chooseClient(options.preferGpu)).modelStatus(options.model, options.validate ?? true);
  }

  async downloadModel(options: { model: string; preferGpu: boolean; onProgress?: (job: DownloadJob) => void }): Promise<ModelStatus> {
    return (await this.chooseClient(options.preferGpu)).downloadModel(options.model, options.onProgress);
  }

  async deleteModel(options: { model: string; preferGpu: boolean }): Promise<void> {
    await (await this.chooseClient(options.preferGpu)).deleteModel(options.model);
    this.cpu.forgetModel(options.model);
    this.gpu.forgetModel(options.model);
  }

  transcribe(options: ManagerTranscribeOptions): Promise<FinalizeReply> {
    return this.withGpuFallback(options.preferGpu, (client, onCpuFallback) =>
      client.transcribe({ ...options, deviceId: onCpuFallback ? null : options.deviceId }),
    );
  }

  createStreamingSession(options: SessionOptions & { preferGpu: boolean }): Promise<ManagerSession> {
    return this.withGpuFallback(options.preferGpu, async (client, onCpuFallback) => {
      const session = await client.createSession({ ...options, deviceId: onCpuFallback ? null : options.deviceId });
      return Object.assign(session, { mode: client.mode });
    });
  }

  async prewarm(options: { preferGpu: boolean; model: string }): Promise<void> {
    await (await this.chooseClient(options.preferGpu)).ensureModelReady(options.model);
  }
}

let shared: LocalTranscriptionManager | null = null;

export function localTranscriptionManager(): LocalTranscriptionManager {
  shared ??= new LocalTranscriptionManager();
  return shared;
}

// Tests start each case with a fresh manager.
export function setLocalTranscriptionManager(manager: LocalTranscriptionManager | null): void {
  shared = manager;
}
