// For tests: one local helper answering the HTTP API over the fake native
// bridge, keeping "downloaded" models in a set. A download job runs, its
// progress rising when the test moves it on (`advance`), until the test
// lets it finish (`finishDownloads`) or fail (`downloadError`); a session on a missing
// model answers 404 "model_not_downloaded"; finalize answers how many
// samples the session took.
import type { FakeTransport } from "./fake-transport";
import { setProviderFetch } from "../features/transcription/providers/http";
import { FakeHttp, json, type SentRequest } from "../features/transcription/test-helpers";

export class ScriptedHelper {
  readonly downloaded = new Set<string>();
  downloadError: string | null = null;
  private finished = false;
  private bytes = 100;
  private samples = new Map<string, number>();
  private nextSession = 0;
  readonly http = new FakeHttp((r) => this.answer(r));

  constructor(transport: FakeTransport) {
    transport.replies.set("local_transcription_ensure_started", ({ mode }) => ({
      mode,
      running: true,
      port: 1,
      baseUrl: "http://127.0.0.1:1",
      pid: 1,
    }));
    setProviderFetch({ native: this.http.fetch });
  }

  advance(bytes = 100): void {
    this.bytes = Math.min(990, this.bytes + bytes);
  }

  finishDownloads(): void {
    this.finished = true;
  }

  // "POST /v1/models/tiny/download" and the like, in the order sent.
  sent(method: string, suffix: string): string[] {
    return this.http.requests
      .map((r) => `${r.method} ${new URL(r.url).pathname}`)
      .filter((line) => line.startsWith(`${method} `) && line.endsWith(suffix));
  }

  private job(model: string): Response {
    if (this.downloadError !== null) return json(200, { jobId: model, status: "failed", error: this.downloadError });
    if (this.finished) {
      this.downloaded.add(model);
      return json(200, { jobId: model, status: "completed", progress: 1, bytesDownloaded: 1000, totalBytes: 1000 });
    }
    return json(200, { jobId: model, status: "running", progress: this.bytes / 1000, bytesDownloaded: this.bytes, totalBytes: 1000 });
  }

  private answer(r: SentRequest): Response {
    const path = new URL(r.url).pathname;
    const parts = path.split("/").filter(Boolean);
    const model = parts[2] ?? "";
    if (path === "/v1/devices") return json(200, { devices: [{ id: "cpu:0", name: "Processor" }] });
    if (path.endsWith("/status")) {
      const ready = this.downloaded.has(model);
      return json(200, ready ? { downloaded: true, valid: true } : { downloaded: false, valid: false, validationError: `Model '${model}' is not downloaded` });
    }
    if (r.method === "POST" && path.endsWith("/download")) return json(200, { jobId: model, status: "pending", bytesDownloaded: 0, totalBytes: 1000 });
    if (path.includes("/download/")) return this.job(model);
    if (path === "/v1/transcriptions/sessions") {
      const body = JSON.parse(new TextDecoder().decode(r.body)) as { model: string };
      if (!this.downloaded.has(body.model))
        return json(404, { error: { code: "model_not_downloaded", message: `Model '${body.model}' is not downloaded` } });
      const id = `s${++this.nextSession}`;
      this.samples.set(id, 0);
      return json(200, { sessionId: id });
    }
    const session = parts[3] ?? "";
    if (path.endsWith("/chunks")) {
      this.samples.set(session, (this.samples.get(session) ?? 0) + r.body.length / 4);
      return json(200, {});
    }
    if (path.endsWith("/finalize"))
      return json(200, { text: `heard ${this.samples.get(session) ?? 0} samples`, model: "tiny", inferenceDevice: "cpu:0", durationMs: 5 });
    return json(200, {});
  }
}
