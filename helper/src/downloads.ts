// Download jobs: one per model at a time, fetched from the model host into a
// ".part" file beside the model, counted and hashed on the way, and renamed
// into place only when size, digests and header are right. A job that fails
// or is cancelled removes its partial file, so nothing of it counts as a
// downloaded model.
import { randomUUID } from "node:crypto";
import { mkdirSync, renameSync, rmSync } from "node:fs";
import { open } from "node:fs/promises";
import { DigestPair } from "./digest.js";
import type { ModelName } from "./manifest.js";
import { readModelHeader } from "./model-header.js";
import type { ModelStore } from "./model-store.js";

export type JobState = "pending" | "running" | "completed" | "failed";

export interface DownloadJob {
  jobId: string;
  model: ModelName;
  status: JobState;
  error?: string;
  progress: number;
  bytesDownloaded: number;
  totalBytes: number;
}

const KEPT_FINISHED_JOBS = 64;

class DownloadFailure extends Error {}

export class Downloads {
  private readonly jobs = new Map<string, DownloadJob>();
  private readonly running = new Map<ModelName, { job: DownloadJob; abort: AbortController }>();

  constructor(
    private readonly store: ModelStore,
    private readonly baseUrl: string,
    private readonly log: (line: string) => void,
  ) {}

  job(jobId: string): DownloadJob | undefined {
    return this.jobs.get(jobId);
  }

  isRunning(model: ModelName): boolean {
    return this.running.has(model);
  }

  urlOf(model: ModelName): string {
    return `${this.baseUrl.replace(/\/+$/, "")}/${this.store.entry(model).file}`;
  }

  // Starts a download, or hands back the one already running for the model;
  // a model already on disk and sound completes at once.
  async start(model: ModelName): Promise<DownloadJob> {
    const current = this.running.get(model);
    if (current) return { ...current.job };
    const entry = this.store.entry(model);
    const job: DownloadJob = {
      jobId: randomUUID(),
      model,
      status: "pending",
      progress: 0,
      bytesDownloaded: 0,
      totalBytes: entry.size,
    };
    this.remember(job);
    const status = await this.store.status(model, true);
    if (status.valid) {
      Object.assign(job, { status: "completed", progress: 1, bytesDownloaded: entry.size });
      return { ...job };
    }
    const abort = new AbortController();
    this.running.set(model, { job, abort });
    void this.run(job, abort.signal).finally(() => this.running.delete(model));
    return { ...job };
  }

  // Stops the model's running download, if any; true when there was one.
  cancel(model: ModelName): boolean {
    const current = this.running.get(model);
    if (!current) return false;
    current.abort.abort();
    return true;
  }

  private remember(job: DownloadJob): void {
    this.jobs.set(job.jobId, job);
    if (this.jobs.size <= KEPT_FINISHED_JOBS) return;
    for (const [id, old] of this.jobs) {
      if (this.jobs.size <= KEPT_FINISHED_JOBS) break;
      if (old.status === "completed" || old.status === "failed") this.jobs.delete(id);
    }
  }

  private async run(job: DownloadJob, signal: AbortSignal): Promise<void> {
    const model = job.model;
    const part = this.store.partPath(model);
    const url = this.urlOf(model);
    try {
      mkdirSync(this.store.dir, { recursive: true });
      rmSync(part, { force: true });
      job.status = "running";
      this.log(`downloading model '${model}' from ${url}`);
      await this.fetchInto(job, url, part, signal);
      renameSync(part, this.store.path(model));
      this.store.noteVerified(model);
      Object.assign(job, { status: "completed", progress: 1 });
      this.log(`model '${model}' downloaded (${job.bytesDownloaded} bytes)`);
    } catch (error) {
      rmSync(part, { force: true });
      job.status = "failed";
      job.error = signal.aborted ? `The download of model '${model}' was cancelled` : this.failureText(model, url, error);
      this.log(`download of model '${model}' failed: ${job.error}`);
    }
  }

  private failureText(model: ModelName, url: string, error: unknown): string {
    if (error instanceof DownloadFailure) return `Could not download model '${model}': ${error.message}`;
    const cause = (error as { cause?: { code?: string; message?: string } })?.cause;
    const why = cause?.code ?? cause?.message ?? (error as Error)?.message ?? String(error);
    return (
      `Could not download model '${model}': the model host at ${new URL(url).host} cannot be reached (${why}). ` +
      "Check the internet connection and try again, or choose an API key for transcription."
    );
  }

  private async fetchInto(job: DownloadJob, url: string, part: string, signal: AbortSignal): Promise<void> {
    const entry = this.store.entry(job.model);
    const response = await fetch(url, { signal, redirect: "follow" });
    if (!response.ok || !response.body)
      throw new DownloadFailure(`the model host answered ${response.status} ${response.statusText} for ${url}`.trim());
    const announced = Number(response.headers.get("content-length") ?? NaN);
    if (Number.isFinite(announced) && announced !== entry.size)
      throw new DownloadFailure(`the model host offers ${announced} bytes where ${entry.size} are expected`);
    const digests = new DigestPair();
    const file = await open(part, "w");
    try {
      for await (const piece of response.body) {
        const chunk = Buffer.from(piece as Uint8Array);
        job.bytesDownloaded += chunk.length;
        if (job.bytesDownloaded > entry.size)
          throw new DownloadFailure(`the model host sent more than the expected ${entry.size} bytes`);
        digests.update(chunk);
        await file.write(chunk);
        job.progress = job.bytesDownloaded / entry.size;
      }
      await file.sync();
    } finally {
      await file.close();
    }
    if (job.bytesDownloaded !== entry.size)
      throw new DownloadFailure(`the model host sent ${job.bytesDownloaded} bytes where ${entry.size} are expected`);
    const sums = digests.digest();
    if (sums.sha1 !== entry.sha1 || (entry.sha256 && sums.sha256 !== entry.sha256))
      throw new DownloadFailure("the downloaded file does not match its published checksum");
    try {
      readModelHeader(part);
    } catch (error) {
      throw new DownloadFailure(`the downloaded file is not a Whisper model (${(error as Error).message})`);
    }
  }
}
