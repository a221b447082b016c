// Transcription sessions: audio arrives in chunks at the declared rate and
// is cut into 30-second windows, each sent to the engine as soon as it is
// full, so that finalize mostly decodes the tail. The window texts are
// joined in order.
import { randomUUID } from "node:crypto";
import type { ModelName } from "./manifest.js";
import { TARGET_RATE, toTargetRate } from "./resample.js";

export const WINDOW_SECONDS = 30;
// whisper.cpp skips input shorter than a second; a short tail (a one-word
// dictation) is padded with silence to this length instead.
const MIN_TAIL_SAMPLES = 1.25 * TARGET_RATE;
// Longer than the application's longest recording, so memory stays bounded.
export const MAX_SESSION_SECONDS = 30 * 60;

export interface SessionSettings {
  model: ModelName;
  sampleRate: number;
  language: string;
  prompt?: string;
  deviceId: string;
}

// A window shorter than the engine's minimum, with silence after it.
export function padShort(samples: Float32Array): Float32Array {
  if (samples.length >= MIN_TAIL_SAMPLES) return samples;
  const padded = new Float32Array(MIN_TAIL_SAMPLES);
  padded.set(samples);
  return padded;
}

export type WindowDecoder = (session: Session, samples: Float32Array) => Promise<{ text: string; ms: number }>;

export interface FinalizeResult {
  text: string;
  model: ModelName;
  inferenceDevice: string;
  durationMs: number;
  audioDurationMs: number;
  windows: number;
}

export class Session {
  readonly id = randomUUID();
  lastUsed = Date.now();
  private pending: Float32Array[] = [];
  private pendingLength = 0;
  private receivedSamples = 0;
  private readonly windows: { samples: Float32Array; result: Promise<{ text: string; ms: number }> }[] = [];
  private result: Promise<FinalizeResult> | null = null;

  constructor(
    readonly settings: SessionSettings,
    private readonly decode: WindowDecoder,
    private readonly deviceName: string,
  ) {}

  get finalizing(): boolean {
    return this.result !== null;
  }

  get audioSeconds(): number {
    return this.receivedSamples / this.settings.sampleRate;
  }

  private get windowInput(): number {
    return WINDOW_SECONDS * this.settings.sampleRate;
  }

  add(samples: Float32Array): void {
    this.lastUsed = Date.now();
    this.pending.push(samples);
    this.pendingLength += samples.length;
    this.receivedSamples += samples.length;
    while (this.pendingLength >= this.windowInput) this.submit(this.take(this.windowInput));
  }

  private take(count: number): Float32Array {
    const all = new Float32Array(this.pendingLength);
    let at = 0;
    for (const piece of this.pending) {
      all.set(piece, at);
      at += piece.length;
    }
    this.pending = count < all.length ? [all.subarray(count)] : [];
    this.pendingLength = all.length - count;
    return all.subarray(0, count);
  }

  private submit(input: Float32Array): void {
    const samples = padShort(toTargetRate(input, this.settings.sampleRate));
    const result = this.decode(this, samples);
    result.catch(() => undefined);
    this.windows.push({ samples, result });
  }

  // Decodes the tail and joins the texts; once it succeeded, later calls get
  // the same result. A window whose decoding failed is tried once more.
  finalize(): Promise<FinalizeResult> {
    if (this.result) return this.result;
    this.lastUsed = Date.now();
    if (this.pendingLength > 0) this.submit(this.take(this.pendingLength));
    const attempt = this.gather();
    this.result = attempt;
    attempt.catch(() => {
      if (this.result === attempt) this.result = null;
    });
    return attempt;
  }

  private async gather(): Promise<FinalizeResult> {
    const texts: string[] = [];
    let engineMs = 0;
    for (const window of this.windows) {
      let outcome: { text: string; ms: number };
      try {
        outcome = await window.result;
      } catch {
        window.result = this.decode(this, window.samples);
        outcome = await window.result;
      }
      engineMs += outcome.ms;
      const text = outcome.text.trim();
      if (text) texts.push(text);
    }
    this.lastUsed = Date.now();
    return {
      text: texts.join(" "),
      model: this.settings.model,
      inferenceDevice: this.deviceName,
      durationMs: Math.round(engineMs),
      audioDurationMs: Math.round((this.receivedSamples * 1000) / this.settings.sampleRate),
      windows: this.windows.length,
    };
  }
}

export const SESSION_IDLE_MS = 15 * 60 * 1000;

export class Sessions {
  private readonly sessions = new Map<string, Session>();

  add(session: Session): void {
    this.prune();
    this.sessions.set(session.id, session);
  }

  get(id: string): Session | undefined {
    return this.sessions.get(id);
  }

  release(id: string): boolean {
    return this.sessions.delete(id);
  }

  // Sessions the page forgot to release are dropped after a long silence.
  private prune(): void {
    const now = Date.now();
    for (const [id, session] of this.sessions) if (now - session.lastUsed > SESSION_IDLE_MS) this.sessions.delete(id);
  }
}

export { TARGET_RATE };
