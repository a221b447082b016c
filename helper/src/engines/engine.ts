// What the engine process asks of a speech engine: load one model (which
// replaces the one loaded before) and transcribe 16 kHz mono samples.
export interface TranscribeOptions {
  language: string;
  prompt?: string;
  threads: number;
}

export interface Engine {
  readonly name: string;
  load(path: string): Promise<void>;
  transcribe(samples: Float32Array, options: TranscribeOptions): Promise<string>;
}

export type EngineFactory = () => Promise<Engine>;
