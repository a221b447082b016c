import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { setProviderFetch } from "../providers/http";
import { FakeHttp, json, type SentRequest } from "../test-helpers";
import { LocalSidecarClient, SidecarRequestError } from "./client";
import { LocalTranscriptionManager } from "./manager";

// A scripted pair of helpers: each mode answers on its own base URL.
class Helpers {
  transport = new FakeTransport();
  starts: string[] = [];
  stops: string[] = [];
  startFails = new Set<string>();
  routes: ((r: SentRequest, mode: string) => Response | Promise<Response> | undefined)[] = [];
  http = new FakeHttp((r) => this.answer(r));

  constructor() {
    this.transport.replies.set("local_transcription_ensure_started", ({ mode }) => {
      this.starts.push(mode);
      if (this.startFails.has(mode)) throw `Failed to spawn the ${mode} sidecar: not found`;
      const port = mode === "cpu" ? 1001 : 1002;
      return { mode, running: true, port, baseUrl: `http://127.0.0.1:${port}`, pid: port };
    });
    this.transport.replies.set("local_transcription_stop", ({ mode }) => void this.stops.push(mode));
    setTransport(this.transport);
    setProviderFetch({ native: this.http.fetch });
  }

  private async answer(r: SentRequest): Promise<Response> {
    const mode = r.url.startsWith("http://127.0.0.1:1001") ? "cpu" : "gpu";
    for (const route of this.routes) {
      const reply = await route(r, mode);
      if (reply) return reply;
    }
    const path = new URL(r.url).pathname;
    if (path.endsWith("/status")) return json(200, { downloaded: true, valid: true });
    if (path === "/v1/transcriptions/sessions") return json(200, { sessionId: `${mode}-s` });
    if (path.endsWith("/finalize")) return json(200, { text: `text from ${mode}`, model: "base", inferenceDevice: `${mode}:0`, durationMs: 12.6 });
    if (path === "/v1/devices") return json(200, { devices: [{ id: `${mode}:0`, name: `Fake ${mode}` }] });
    return json(200, {});
  }

  paths(mode?: string): string[] {
    return this.http.requests
      .filter((r) => !mode || r.url.startsWith(mode === "cpu" ? "http://127.0.0.1:1001" : "http://127.0.0.1:1002"))
      .map((r) => `${r.method} ${new URL(r.url).pathname}`);
  }
}

let helpers: Helpers;
beforeEach(() => {
  helpers = new Helpers();
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  setProviderFetch(null);
});

const session = { model: "base", sampleRate: 16000, language: "en" };

describe("starting a helper", () => {
  it("shares one start between concurrent callers", async () => {
    const client = new LocalSidecarClient("cpu");
    await Promise.all([client.modelStatus("tiny"), client.modelStatus("base"), client.listDevices()]);
    expect(helpers.starts).toEqual(["cpu"]);
  });

  it("fails when the supervisor reports no running helper", async () => {
    helpers.transport.replies.set("local_transcription_ensure_started", () => ({ mode: "cpu", running: false, port: null, baseUrl: null, pid: null }));
    await expect(new LocalSidecarClient("cpu").modelStatus("tiny")).rejects.toThrow("local-sidecar:cpu did not report a running helper");
  });
});

describe("attempts", () => {
  it("asks again after 250 ms when the helper answers 503", async () => {
    vi.useFakeTimers();
    let calls = 0;
    helpers.routes.push(() => (++calls === 1 ? json(503, { error: { code: "busy", message: "try again" } }) : undefined));
    const pending = new LocalSidecarClient("cpu").modelStatus("tiny");
    await vi.advanceTimersByTimeAsync(249);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toEqual({ downloaded: true, valid: true });
    expect(calls).toBe(2);
  });

  it("does not repeat a 400 and reads the helper's error body", async () => {
    helpers.routes.push(() => json(400, { error: { code: "unknown_model", message: "unknown model 'x'" } }));
    const error = await new LocalSidecarClient("cpu").modelStatus("x").catch((e) => e);
    expect(error).toBeInstanceOf(SidecarRequestError);
    expect(error).toMatchObject({ message: "unknown model 'x'", status: 400, code: "unknown_model" });
    expect(helpers.http.requests).toHaveLength(1);
  });

  it.each([
    ["plain text body", new Response("  boom  ", { status: 500 }), "boom"],
    ["empty body", new Response("", { status: 502 }), "Sidecar request failed (502)"],
  ])("a reply with a %s gives its message", async (_name, reply, message) => {
    helpers.routes.push(() => reply.clone());
    await expect(new LocalSidecarClient("cpu").listDevices()).rejects.toThrow(message);
  });

  it("resets the helper after a transport error and starts it again for the next attempt", async () => {
    let calls = 0;
    helpers.routes.push(() => (++calls === 1 ? Promise.reject(new TypeError("connection refused")) : undefined));
    await new LocalSidecarClient("cpu", { backoffMs: 1 }).modelStatus("tiny");
    expect(helpers.stops).toEqual(["cpu"]);
    expect(helpers.starts).toEqual(["cpu", "cpu"]);
  });

  it("leaves a busy helper running when a request times out", async () => {
    vi.useFakeTimers();
    helpers.routes.push((r) => (r.url.endsWith("/finalize") ? new Promise<Response>(() => undefined) : undefined));
    const client = new LocalSidecarClient("cpu");
    const s = await client.createSession(session);
    const finalized = s.finalize().catch((e) => e);
    await vi.advanceTimersByTimeAsync(120_000);
    const error = await finalized;
    expect(error).toBeInstanceOf(SidecarRequestError);
    expect(error.timedOut).toBe(true);
    expect(error.transport).toBe(false);
    expect(helpers.stops).toEqual([]);
    expect(helpers.paths().filter((p) => p.endsWith("/finalize"))).toHaveLength(1);
  });
});

describe("models", () => {
  it("downloads a missing model, polling every 500 ms, then checks it again", async () => {
    vi.useFakeTimers();
    let downloaded = false;
    let polls = 0;
    helpers.routes.push((r) => {
      const path = new URL(r.url).pathname;
      if (path.endsWith("/status")) return json(200, { downloaded, valid: downloaded, validationError: downloaded ? undefined : "not downloaded" });
      if (r.method === "POST" && path.endsWith("/download")) return json(200, { jobId: "j", status: "pending" });
      if (path.endsWith("/download/j")) {
        downloaded = ++polls >= 2;
        return json(200, { jobId: "j", status: downloaded ? "completed" : "running", progress: polls / 2 });
      }
      return undefined;
    });
    const jobs: string[] = [];
    const client = new LocalSidecarClient("cpu");
    const pending = client.downloadModel("small", (job) => jobs.push(job.status));
    await vi.advanceTimersByTimeAsync(1000);
    await expect(pending).resolves.toEqual({ downloaded: true, valid: true });
    expect(jobs).toEqual(["pending", "running", "completed"]);
  });

  it("fails a download that stays running for 45 minutes", async () => {
    vi.useFakeTimers();
    helpers.routes.push((r) => (new URL(r.url).pathname.includes("/download") ? json(200, { jobId: "j", status: "running" }) : undefined));
    const pending = new LocalSidecarClient("gpu").downloadModel("large").catch((e) => e);
    await vi.advanceTimersByTimeAsync(45 * 60 * 1000 + 1000);
    expect((await pending).message).toBe("Model download timed out for 'large' (GPU)");
  }, 60_000);

  it("fails with the job's error when the download fails", async () => {
    helpers.routes.push((r) => (new URL(r.url).pathname.includes("/download") ? json(200, { jobId: "j", status: "failed", error: "disk full" }) : undefined));
    await expect(new LocalSidecarClient("cpu").downloadModel("tiny")).rejects.toThrow("disk full");
  });

  it("downloads once and transcribes again when the helper says the model is missing", async () => {
    let sessions = 0;
    helpers.routes.push((r) => {
      const path = new URL(r.url).pathname;
      if (path === "/v1/transcriptions/sessions" && ++sessions === 1)
        return json(404, { error: { code: "model_not_downloaded", message: "Model 'base' is not downloaded" } });
      if (r.method === "POST" && path.endsWith("/download")) return json(200, { jobId: "j", status: "completed" });
      return undefined;
    });
    const reply = await new LocalSidecarClient("cpu").transcribe({ ...session, samples: new Float32Array(40000) });
    expect(reply.text).toBe("text from cpu");
    expect(helpers.paths().filter((p) => p.endsWith("/chunks"))).toHaveLength(3);
    expect(helpers.paths()).toContain("POST /v1/models/base/download");
  });
});

describe("helper sessions", () => {
  it("declares 48 kHz as 16 kHz and sends thirds of every chunk", async () => {
    const client = new LocalSidecarClient("cpu");
    const s = await client.createSession({ ...session, sampleRate: 48000, deviceId: " CPU:1 " });
    s.writeAudioChunk(new Float32Array(3000).fill(0.3));
    s.writeAudioChunk(new Float32Array(4));
    await s.finalize();
    const [create] = helpers.http.requests.filter((r) => r.url.endsWith("/sessions"));
    expect(JSON.parse(new TextDecoder().decode(create!.body))).toEqual({ model: "base", sampleRate: 16000, language: "en", deviceId: "cpu:1" });
    const chunks = helpers.http.requests.filter((r) => r.url.endsWith("/chunks"));
    expect(chunks.map((c) => c.body.length / 4)).toEqual([1000, 1]);
    expect(new DataView(chunks[0]!.body.buffer).getFloat32(0, true)).toBeCloseTo(0.3);
  });

  it("sends a 44.1 kHz recording unreduced and leaves out another helper's device id", async () => {
    const s = await new LocalSidecarClient("cpu").createSession({ ...session, sampleRate: 44100, deviceId: "gpu:1" });
    s.writeAudioChunk(new Float32Array(441));
    await s.finalize();
    const [create] = helpers.http.requests.filter((r) => r.url.endsWith("/sessions"));
    expect(JSON.parse(new TextDecoder().decode(create!.body))).toEqual({ model: "base", sampleRate: 44100, language: "en" });
    expect(helpers.http.requests.filter((r) => r.url.endsWith("/chunks"))[0]!.body.length).toBe(441 * 4);
  });

  it("stops sending after a failed chunk and fails finalize with it without asking the helper", async () => {
    let chunks = 0;
    helpers.routes.push((r) => (r.url.endsWith("/chunks") && ++chunks === 3 ? json(500, { error: { code: "x", message: "chunk refused" } }) : undefined));
    const s = await new LocalSidecarClient("cpu").createSession(session);
    for (let i = 0; i < 5; i++) s.writeAudioChunk(new Float32Array(10));
    await expect(s.finalize()).rejects.toThrow("chunk refused");
    expect(chunks).toBe(3);
    expect(helpers.paths().some((p) => p.endsWith("/finalize"))).toBe(false);
    expect(helpers.paths().at(-1)).toBe("DELETE /v1/transcriptions/sessions/cpu-s");
  });

  it("finalizes once, releases once and ignores chunks after finalize", async () => {
    const s = await new LocalSidecarClient("cpu").createSession(session);
    const [a, b] = await Promise.all([s.finalize(), s.finalize()]);
    expect(a).toBe(b);
    expect(a).toEqual({ text: "text from cpu", model: "base", inferenceDevice: "cpu:0", durationMs: 12.6, mode: "cpu" });
    s.writeAudioChunk(new Float32Array(10));
    await s.cleanup();
    expect(helpers.paths().filter((p) => p.startsWith("DELETE"))).toHaveLength(1);
    expect(helpers.paths().some((p) => p.endsWith("/chunks"))).toBe(false);
  });
});

describe("GPU to CPU fallback", () => {
  it("uses the CPU helper for the rest of the run when the GPU helper does not start", async () => {
    helpers.startFails.add("gpu");
    const manager = new LocalTranscriptionManager();
    const reply = await manager.transcribe({ ...session, preferGpu: true, deviceId: "gpu:1", samples: new Float32Array(100) });
    expect(reply.mode).toBe("cpu");
    expect(manager.gpuUnavailable).toBe(true);
    await manager.transcribe({ ...session, preferGpu: true, samples: new Float32Array(100) });
    expect(helpers.starts).toEqual(["gpu", "cpu"]);
  });

  it("repeats on the CPU without the device id when the GPU helper breaks mid-request", async () => {
    helpers.routes.push((r, mode) => (mode === "gpu" && r.url.endsWith("/sessions") ? Promise.reject(new TypeError("connection reset")) : undefined));
    const manager = new LocalTranscriptionManager({ backoffMs: 1 });
    const s = await manager.createStreamingSession({ ...session, preferGpu: true, deviceId: "gpu:1" });
    expect(s.mode).toBe("cpu");
    const cpuCreate = helpers.http.requests.find((r) => r.url.startsWith("http://127.0.0.1:1001") && r.url.endsWith("/sessions"));
    expect(JSON.parse(new TextDecoder().decode(cpuCreate!.body))).not.toHaveProperty("deviceId");
    const gpuCreate = helpers.http.requests.find((r) => r.url.startsWith("http://127.0.0.1:1002") && r.url.endsWith("/sessions"));
    expect(JSON.parse(new TextDecoder().decode(gpuCreate!.body)).deviceId).toBe("gpu:1");
  });

  it("keeps the GPU helper when its failure is about the request, not the helper", async () => {
    helpers.routes.push((r, mode) => (mode === "gpu" && r.url.endsWith("/sessions") ? json(400, { error: { code: "bad", message: "bad language" } }) : undefined));
    const manager = new LocalTranscriptionManager();
    await expect(manager.createStreamingSession({ ...session, preferGpu: true })).rejects.toThrow("bad language");
    expect(manager.gpuUnavailable).toBe(false);
  });

  it("lists both helpers' devices and starts both", async () => {
    const devices = await new LocalTranscriptionManager().listAvailableDevices();
    expect(devices).toEqual([
      { id: "cpu:0", name: "Fake cpu", mode: "cpu" },
      { id: "gpu:0", name: "Fake gpu", mode: "gpu" },
    ]);
    expect(helpers.starts.sort()).toEqual(["cpu", "gpu"]);
  });

  it("forgets a deleted model in both helpers", async () => {
    const manager = new LocalTranscriptionManager();
    await manager.prewarm({ preferGpu: false, model: "tiny" });
    await manager.prewarm({ preferGpu: false, model: "tiny" });
    expect(helpers.paths().filter((p) => p.endsWith("/tiny/status"))).toHaveLength(1);
    await manager.deleteModel({ model: "tiny", preferGpu: false });
    await manager.prewarm({ preferGpu: false, model: "tiny" });
    expect(helpers.paths().filter((p) => p.endsWith("/tiny/status"))).toHaveLength(2);
  });
});
