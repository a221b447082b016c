// Runs the engine process and sends it one call at a time, each with a
// time-out. A call that runs out of time, or an engine process that dies,
// fails the calls waiting on it; the process is killed and the next call
// starts a new one, which loads the model again. Between calls the loaded
// model stays loaded.
import { fork, type ChildProcess } from "node:child_process";
import { fileURLToPath } from "node:url";
import type { EngineReply, EngineRequest } from "./engine-process.js";
import type { TranscribeOptions } from "./engines/engine.js";

export class EngineError extends Error {
  constructor(
    message: string,
    readonly restarted: boolean,
  ) {
    super(message);
    this.name = "EngineError";
  }
}

export interface EngineHostOptions {
  env: NodeJS.ProcessEnv;
  // How long a load may take, and a transcription before the audio's length
  // is added (TIMEOUT_PER_AUDIO_SECOND_MS for each second of it).
  timeoutMs: number;
  log: (line: string) => void;
}

const TIMEOUT_PER_AUDIO_SECOND_MS = 4000;
// Starting the engine process (Node and the engine's library) on a busy
// machine; a process that is not up by then is broken.
const START_TIMEOUT_MS = 60_000;
const SAMPLE_RATE = 16000;
const ENGINE_SCRIPT = fileURLToPath(new URL("./engine-process.js", import.meta.url));

interface Waiter {
  resolve: (reply: EngineReply) => void;
  reject: (error: Error) => void;
}

type Call = { op: "load"; path: string } | { op: "transcribe"; samples: Float32Array; options: TranscribeOptions };

export class EngineHost {
  private child: ChildProcess | null = null;
  private ready: Promise<void> | null = null;
  private readonly waiting = new Map<number, Waiter>();
  private nextId = 1;
  private queue: Promise<unknown> = Promise.resolve();
  private loadedPath: string | null = null;
  private childEnv: NodeJS.ProcessEnv;
  private timeScale = 1;
  engineName = "";

  constructor(private readonly options: EngineHostOptions) {
    this.childEnv = options.env;
  }

  get loaded(): string | null {
    return this.loadedPath;
  }

  // Runs later calls in a process with `env` (another GPU, for one): the
  // current process is stopped when it differs. `timeScale` stretches every
  // time-out for a device that is that many times slower than real hardware.
  useEnv(env: NodeJS.ProcessEnv, timeScale = 1): void {
    this.timeScale = timeScale;
    if (JSON.stringify(env) === JSON.stringify(this.childEnv)) return;
    this.childEnv = env;
    this.stop("the device changed");
  }

  // Forgets the loaded model (its file was deleted); the next call loads again.
  forget(path: string): void {
    if (this.loadedPath === path) this.loadedPath = null;
  }

  // Loads `path` unless it is the loaded model, then transcribes.
  transcribe(path: string, samples: Float32Array, options: TranscribeOptions): Promise<{ text: string; ms: number }> {
    return this.serial(async () => {
      await this.loadLocked(path);
      const timeout = (this.options.timeoutMs + (samples.length / SAMPLE_RATE) * TIMEOUT_PER_AUDIO_SECOND_MS) * this.timeScale;
      const reply = await this.call({ op: "transcribe", samples, options }, timeout);
      return { text: reply.text ?? "", ms: reply.ms };
    });
  }

  load(path: string): Promise<void> {
    return this.serial(() => this.loadLocked(path));
  }

  private serial<T>(work: () => Promise<T>): Promise<T> {
    const run = this.queue.then(work, work);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async loadLocked(path: string): Promise<void> {
    if (this.loadedPath === path && this.child) return;
    this.loadedPath = null;
    const started = performance.now();
    await this.call({ op: "load", path }, this.options.timeoutMs * this.timeScale);
    this.loadedPath = path;
    this.options.log(`model ${path} loaded in ${Math.round(performance.now() - started)} ms`);
  }

  private start(): Promise<void> {
    if (this.ready) return this.ready;
    const child = fork(ENGINE_SCRIPT, [], {
      env: this.childEnv,
      serialization: "advanced",
      stdio: ["ignore", "pipe", "pipe", "ipc"],
    });
    this.child = child;
    const relay = (data: Buffer) => {
      for (const line of data.toString("utf8").split("\n")) if (line.trim()) this.options.log(`engine: ${line.trimEnd()}`);
    };
    child.stdout?.on("data", relay);
    child.stderr?.on("data", relay);
    this.ready = new Promise<void>((resolve, reject) => {
      this.waiting.set(0, {
        resolve: (reply) => {
          if (reply.ok) {
            this.engineName = reply.text ?? "";
            resolve();
          } else reject(new EngineError(reply.error, false));
        },
        reject,
      });
    });
    this.ready.catch(() => undefined);
    child.on("message", (reply: EngineReply) => {
      const waiter = this.waiting.get(reply.id);
      if (!waiter) return;
      this.waiting.delete(reply.id);
      waiter.resolve(reply);
    });
    child.on("exit", (code, signal) => {
      if (this.child !== child) return;
      const how = signal ? `signal ${signal}` : `code ${code}`;
      this.options.log(`engine process ${child.pid} ended (${how})`);
      this.dropChild(new EngineError(`The transcription engine stopped unexpectedly (${how}); it restarts with the next request`, true));
    });
    child.on("error", (error) => {
      if (this.child !== child) return;
      this.dropChild(new EngineError(`The transcription engine could not run: ${error.message}`, true));
    });
    return this.ready;
  }

  private dropChild(error: Error): void {
    const child = this.child;
    this.child = null;
    this.ready = null;
    this.loadedPath = null;
    const waiters = [...this.waiting.values()];
    this.waiting.clear();
    for (const waiter of waiters) waiter.reject(error);
    if (child && child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }

  stop(reason: string): void {
    if (!this.child) return;
    this.options.log(`stopping the engine process (${reason})`);
    this.dropChild(new EngineError(`The transcription engine was stopped (${reason})`, true));
  }

  private async started(): Promise<void> {
    let timer: NodeJS.Timeout | undefined;
    const late = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        this.dropChild(new EngineError(`The transcription engine did not start within ${START_TIMEOUT_MS / 1000} s`, true));
        reject(new EngineError(`The transcription engine did not start within ${START_TIMEOUT_MS / 1000} s`, true));
      }, START_TIMEOUT_MS);
    });
    try {
      await Promise.race([this.start(), late]);
    } finally {
      clearTimeout(timer);
    }
  }

  private async call(call: Call, timeoutMs: number): Promise<EngineReply & { ok: true }> {
    await this.started();
    const deadline = setTimeout(() => {
      this.options.log(`engine call ${call.op} took longer than ${Math.round(timeoutMs)} ms; restarting the engine`);
      this.dropChild(
        new EngineError(
          `The transcription engine did not answer within ${Math.round(timeoutMs / 1000)} s and was restarted; try again`,
          true,
        ),
      );
    }, timeoutMs);
    try {
      const id = this.nextId++;
      const request = { id, ...call } as EngineRequest;
      const reply = await new Promise<EngineReply>((resolve, reject) => {
        this.waiting.set(id, { resolve, reject });
        this.child!.send(request, (error) => {
          if (!error) return;
          this.waiting.delete(id);
          reject(new EngineError(`The transcription engine could not be reached: ${error.message}`, false));
        });
      });
      if (!reply.ok) throw new EngineError(reply.error, false);
      return reply;
    } finally {
      clearTimeout(deadline);
    }
  }

  shutdown(): void {
    this.dropChild(new EngineError("The helper is shutting down", false));
  }
}
