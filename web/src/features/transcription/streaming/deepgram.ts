// Deepgram's live listen socket: PCM16 frames of 20 to 100 ms, "Results"
// messages back (interim and final); a final result is a segment. The
// listener is registered before the socket opens so the audio of the
// connection time is queued and sent on open. "CloseStream" ends the stream.
import { logger } from "../../../bridge";
import { providerLanguageCode } from "../../languages/resolve";
import { SocketConnection, type ConnectOptions, type StreamConnection } from "./connection";
import { websocketBase } from "./socket";

export const DEEPGRAM_STREAMING_BASE = "wss://api.deepgram.com";
export const DEEPGRAM_STREAMING_MODEL = "nova-3";
export const DEEPGRAM_FINALIZE_MS = 3000;
const TAG = "[Deepgram WebSocket]";

export interface DeepgramConnectOptions extends ConnectOptions {
  language: string | null;
}

interface DeepgramResult {
  is_final?: unknown;
  speech_final?: unknown;
  channel?: { alternatives?: { transcript?: unknown }[] };
}

export class DeepgramConnection extends SocketConnection {
  constructor(options: ConnectOptions) {
    super(TAG, "deepgram", options.sampleRate, options.onInterim);
  }

  async connect(options: DeepgramConnectOptions): Promise<StreamConnection> {
    await this.listenForAudio();
    const query = new URLSearchParams({
      encoding: "linear16",
      sample_rate: String(this.rate),
      model: DEEPGRAM_STREAMING_MODEL,
      punctuate: "true",
      smart_format: "true",
      interim_results: "true",
      endpointing: "300",
    });
    // "auto" is no language to Deepgram: it is left out, as in the batch request.
    const language = providerLanguageCode(options.language);
    if (language) query.set("language", language);
    const url = `${websocketBase(options.baseUrl, DEEPGRAM_STREAMING_BASE)}/v1/listen?${query}`;
    logger.info(`${TAG} Connecting to ${url}`);
    return this.open(url, ["token", options.apiKey.trim()], async () => this.pump(false));
  }

  protected sendFrame(frame: Float32Array): void {
    this.sendPcm(frame);
  }

  protected handleMessage(message: Record<string, unknown>): void {
    if (message.type === "Error" || message.error !== undefined) {
      logger.error(`${TAG} Service error: ${JSON.stringify(message)}`);
      return;
    }
    if (message.type === "Metadata") {
      logger.info(`${TAG} Metadata received`);
      return;
    }
    if (message.type !== "Results") return;
    const result = message as DeepgramResult;
    const transcript = result.channel?.alternatives?.[0]?.transcript;
    const text = typeof transcript === "string" ? transcript.trim() : "";
    if (result.is_final === true) {
      if (!text) return;
      this.text.appendFinished(text);
      this.text.pending = "";
      this.interim(text);
      if (result.speech_final === true && this.finalizing) this.complete();
    } else if (text) {
      this.text.pending = text;
    }
  }

  finalize(): Promise<string> {
    if (this.finalizing) return Promise.resolve(this.text.current());
    this.finalizing = true;
    this.pump(true);
    if (!this.isOpen()) {
      const text = this.text.current();
      this.release();
      return Promise.resolve(text);
    }
    const done = this.awaitCompletion(DEEPGRAM_FINALIZE_MS);
    this.sendText({ type: "CloseStream" });
    return done;
  }
}

export function connectDeepgram(options: DeepgramConnectOptions): Promise<StreamConnection> {
  return new DeepgramConnection(options).connect(options);
}
