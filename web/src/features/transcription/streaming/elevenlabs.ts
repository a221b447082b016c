// ElevenLabs' real-time speech-to-text: a single-use token from the API,
// then JSON frames of Base64 PCM16 (20 to 100 ms) over the socket, partial
// and committed transcripts back; a committed transcript is a segment. The
// service takes a few sample rates only: another rate is declared as the
// nearest of them and the samples go out unchanged.
import { logger } from "../../../bridge";
import { convertFloat32ToBase64PCM16 } from "../audio";
import { apiBase, bridgeFetch, replyText } from "../providers/http";
import { SocketConnection, type ConnectOptions, type StreamConnection } from "./connection";
import { frameMs } from "./frames";
import { websocketBase } from "./socket";

export const ELEVENLABS_API_BASE = "https://api.elevenlabs.io";
export const ELEVENLABS_STREAMING_BASE = "wss://api.elevenlabs.io";
export const ELEVENLABS_STREAMING_MODEL = "scribe_v2_realtime";
export const ELEVENLABS_FINALIZE_MS = 6000;
export const ELEVENLABS_RATES = [8000, 16000, 22050, 24000, 44100, 48000] as const;
const TAG = "[ElevenLabs WebSocket]";

// The nearest accepted rate; the first in the list on a tie.
export function declaredElevenLabsRate(rate: number): number {
  let best: number = ELEVENLABS_RATES[0];
  for (const candidate of ELEVENLABS_RATES) {
    if (Math.abs(candidate - rate) < Math.abs(best - rate)) best = candidate;
  }
  return best;
}

export async function fetchElevenLabsToken(apiKey: string, baseUrl?: string | null): Promise<string> {
  const response = await bridgeFetch(`${apiBase(baseUrl, ELEVENLABS_API_BASE)}/v1/single-use-token/realtime_scribe`, {
    method: "POST",
    headers: { "xi-api-key": apiKey.trim() },
  });
  if (!response.ok) throw new Error(`Failed to get ElevenLabs token: ${response.status} ${await replyText(response)}`);
  const reply = (await response.json().catch(() => null)) as { token?: unknown } | null;
  if (typeof reply?.token !== "string" || !reply.token) throw new Error("Failed to get ElevenLabs token: the reply holds no token");
  return reply.token;
}

export class ElevenLabsConnection extends SocketConnection {
  readonly declaredRate: number;

  constructor(options: ConnectOptions) {
    super(TAG, "elevenlabs", options.sampleRate, options.onInterim);
    this.declaredRate = declaredElevenLabsRate(options.sampleRate);
    if (this.declaredRate !== options.sampleRate) {
      logger.warning(`${TAG} Sample rate ${options.sampleRate} not supported, using ${this.declaredRate}. Audio may be distorted.`);
    }
  }

  async connect(options: ConnectOptions): Promise<StreamConnection> {
    const token = await fetchElevenLabsToken(options.apiKey, options.baseUrl);
    const query = (value: string) =>
      `token=${value}&model_id=${ELEVENLABS_STREAMING_MODEL}&audio_format=pcm_${this.declaredRate}&commit_strategy=vad`;
    const base = `${websocketBase(options.baseUrl, ELEVENLABS_STREAMING_BASE)}/v1/speech-to-text/realtime`;
    logger.info(`${TAG} Connecting to ${base}?${query("***")}`);
    return this.open(`${base}?${query(encodeURIComponent(token))}`, undefined, () => this.listenForAudio());
  }

  protected sentLine(n: number, samples: number): string {
    return `${TAG} Sent chunk #${n} (${samples} samples ~${frameMs(samples, this.rate)} ms)`;
  }

  protected sendFrame(frame: Float32Array, last: boolean): void {
    this.sendText({
      message_type: "input_audio_chunk",
      audio_base_64: convertFloat32ToBase64PCM16(frame),
      commit: last,
      sample_rate: this.declaredRate,
    });
  }

  protected handleMessage(message: Record<string, unknown>): void {
    const kind = message.message_type ?? message.type;
    const text = typeof message.text === "string" ? message.text.trim() : "";
    switch (kind) {
      case "committed_transcript":
        this.text.appendFinished(text);
        this.text.pending = "";
        this.interim(text);
        if (this.finalizing) this.complete();
        return;
      case "partial_transcript":
        this.text.pending = text;
        return;
      case "session_started":
        logger.info(`${TAG} Session started`);
        return;
      case "error":
      case "input_error":
        logger.error(`${TAG} Service error: ${JSON.stringify(message)}`);
        return;
    }
  }

  // A close leaves a waiting finalize to its timer: a commit may be all that
  // was missing, and the timer gives the same text.
  protected onSocketClose(): void {
    this.release();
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
    return this.awaitCompletion(ELEVENLABS_FINALIZE_MS);
  }
}

export function connectElevenLabs(options: ConnectOptions): Promise<StreamConnection> {
  return new ElevenLabsConnection(options).connect(options);
}
