// The recording's transcription session for the services that stream: the
// socket is connected when the recorder started, segments are handed to the
// controller as the service finishes them, and the stop only waits for the
// end of the stream. There is no batch fallback: a session that could not
// connect says so in its warning and gives no transcript.
import { listen, logger } from "../../../bridge";
import { formatMessage, messageId } from "../../../i18n";
import type { AppStore } from "../../../state/store";
import { showToast } from "../../toast/toast";
import { azureLocaleFor, resolveDictationLanguage } from "../../languages/resolve";
import { buildTranscriptionPrompt, collectGlossaryEntries } from "../prompt";
import { AzureRecognitionError } from "../providers/azure";
import { AZURE_DEFAULT_REGION } from "../providers/azure-sdk";
import { errorMessage } from "../providers/http";
import type { TranscriptionOutcome, TranscriptionSession } from "../session";
import { connectAssemblyAI } from "./assemblyai";
import { createAzureStreamingSession } from "./azure";
import type { ConnectOptions, StreamConnection } from "./connection";
import { connectDeepgram } from "./deepgram";
import { connectElevenLabs } from "./elevenlabs";
import { chunkSamples } from "./frames";

export interface StreamingKey {
  apiKey: string;
  baseUrl?: string | null;
  // Azure's region; "eastus" when the key has none.
  azureRegion?: string | null;
}

abstract class StreamingSession implements TranscriptionSession {
  private connection: StreamConnection | null = null;
  private starting: Promise<void> | null = null;
  private onInterim: ((text: string) => void) | null = null;
  // Bumped by every clean-up, so a connect that finishes after it is closed.
  private generation = 0;

  protected constructor(
    protected readonly service: string,
    private readonly inferenceDevice: string,
    protected readonly key: StreamingKey,
  ) {}

  protected abstract connect(options: ConnectOptions): Promise<StreamConnection>;

  // Whether `onRecordingStart` waits for the socket; a session that queues
  // the audio of the connection time need not.
  protected waitsForConnect(): boolean {
    return true;
  }

  supportsStreaming(): boolean {
    return true;
  }

  setInterimResultCallback(callback: (text: string) => void): void {
    this.onInterim = callback;
  }

  async onRecordingStart(sampleRate: number): Promise<void> {
    const generation = this.generation;
    const starting = this.connect({
      apiKey: this.key.apiKey,
      baseUrl: this.key.baseUrl ?? null,
      sampleRate,
      onInterim: (text) => this.onInterim?.(text),
    }).then(
      (connection) => {
        if (generation !== this.generation) connection.cleanup();
        else this.connection = connection;
      },
      (error: unknown) => logger.error(`[${this.service}] Failed to start streaming: ${errorMessage(error)}`),
    );
    this.starting = starting;
    if (this.waitsForConnect()) await starting;
  }

  async finalize(): Promise<TranscriptionOutcome> {
    const metadata = { inferenceDevice: this.inferenceDevice, transcriptionMode: "api" as const };
    if (this.starting) await this.starting;
    const connection = this.connection;
    if (!connection) {
      return { rawTranscript: null, metadata, warnings: [`${this.service} streaming session was not established`] };
    }
    const started = performance.now();
    try {
      const text = await connection.finalize();
      return {
        rawTranscript: text.trim() ? text : null,
        metadata: { ...metadata, transcriptionDurationMs: Math.round(performance.now() - started) },
        warnings: [],
      };
    } catch (error) {
      return { rawTranscript: null, metadata, warnings: [this.finalizeFailure(error)] };
    }
  }

  protected finalizeFailure(error: unknown): string {
    return `${this.service} finalization failed: ${errorMessage(error) || "Unknown error"}`;
  }

  async cleanup(): Promise<void> {
    this.generation += 1;
    this.connection?.cleanup();
    this.connection = null;
  }
}

export class AssemblyAIStreamingSession extends StreamingSession {
  constructor(key: StreamingKey) {
    super("AssemblyAI", "API • AssemblyAI (Streaming)", key);
  }
  protected connect(options: ConnectOptions): Promise<StreamConnection> {
    return connectAssemblyAI(options);
  }
}

export class DeepgramStreamingSession extends StreamingSession {
  constructor(
    private readonly store: AppStore,
    key: StreamingKey,
  ) {
    super("Deepgram", "API • Deepgram (Streaming)", key);
  }
  protected waitsForConnect(): boolean {
    return false;
  }
  protected async connect(options: ConnectOptions): Promise<StreamConnection> {
    const language = await resolveDictationLanguage(this.store.getState());
    return connectDeepgram({ ...options, language });
  }
}

export class ElevenLabsStreamingSession extends StreamingSession {
  constructor(key: StreamingKey) {
    super("ElevenLabs", "API • ElevenLabs (Streaming)", key);
  }
  protected connect(options: ConnectOptions): Promise<StreamConnection> {
    return connectElevenLabs(options);
  }
}

// Azure's recogniser hands over no segments while recording: the whole
// text comes at the stop. A cancellation before any phrase (a refused key
// among them) is a failed transcription the user is told about.
export class AzureStreamingSession extends StreamingSession {
  constructor(
    private readonly store: AppStore,
    key: StreamingKey,
  ) {
    super("Azure", "API • Azure (Streaming)", key);
  }

  supportsStreaming(): boolean {
    return false;
  }

  protected async connect(options: ConnectOptions): Promise<StreamConnection> {
    const state = this.store.getState();
    const locale = azureLocaleFor(await resolveDictationLanguage(state));
    const prompt = buildTranscriptionPrompt(collectGlossaryEntries(state));
    const connection = await createAzureStreamingSession({
      apiKey: options.apiKey,
      region: this.key.azureRegion?.trim() || AZURE_DEFAULT_REGION,
      baseUrl: options.baseUrl,
      locale,
      sampleRate: options.sampleRate,
      prompt,
    });
    let unlisten: (() => void) | null = null;
    let released = false;
    const release = () => {
      released = true;
      unlisten?.();
      unlisten = null;
    };
    try {
      const registered = await listen("audio_chunk", ({ payload }) => {
        const samples = chunkSamples(payload);
        if (!samples || samples.length === 0) return;
        try {
          connection.writeAudioChunk(samples);
        } catch (error) {
          logger.error(`[Azure] Error writing audio chunk: ${errorMessage(error)}`);
        }
      });
      if (released) registered();
      else unlisten = registered;
    } catch (error) {
      connection.cleanup();
      throw error;
    }
    return {
      finalize: () => {
        release();
        return connection.finalize();
      },
      cleanup: () => {
        release();
        connection.cleanup();
      },
    };
  }

  protected finalizeFailure(error: unknown): string {
    if (!(error instanceof AzureRecognitionError)) return super.finalizeFailure(error);
    const title = formatMessage({ id: messageId("Transcription failed"), defaultMessage: "Transcription failed" });
    void showToast({ title, message: error.message, toastType: "error" });
    return error.message;
  }
}

export const STREAMING_PROVIDERS = new Set(["assemblyai", "deepgram", "elevenlabs"]);

export function createStreamingSession(store: AppStore, provider: string, key: StreamingKey): TranscriptionSession | null {
  switch (provider) {
    case "assemblyai":
      return new AssemblyAIStreamingSession(key);
    case "deepgram":
      return new DeepgramStreamingSession(store, key);
    case "elevenlabs":
      return new ElevenLabsStreamingSession(key);
    case "azure":
      return new AzureStreamingSession(store, key);
    default:
      return null;
  }
}
