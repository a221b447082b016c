// AssemblyAI's real-time stream: PCM16 frames of 50 to 100 ms over the
// streaming socket, "Turn" messages back; a finished turn is a segment. At
// the stop a "Terminate" message asks the service to flush and close.
import { logger } from "../../../bridge";
import { SocketConnection, type ConnectOptions, type StreamConnection } from "./connection";
import { websocketBase } from "./socket";

export const ASSEMBLYAI_STREAMING_BASE = "wss://streaming.assemblyai.com";
export const ASSEMBLYAI_FINALIZE_MS = 2000;
const TAG = "[AssemblyAI WebSocket]";

export class AssemblyAIConnection extends SocketConnection {
  private pendingTurn: number | null = null;

  constructor(options: ConnectOptions) {
    super(TAG, "assemblyai", options.sampleRate, options.onInterim);
  }

  connect(options: ConnectOptions): Promise<StreamConnection> {
    const query = (token: string) => new URLSearchParams({ sample_rate: String(this.rate), token }).toString();
    const base = `${websocketBase(options.baseUrl, ASSEMBLYAI_STREAMING_BASE)}/v3/ws`;
    logger.info(`${TAG} Connecting to ${base}?${query("***")}`);
    // Audio from before the socket opened is not sent.
    return this.open(`${base}?${query(options.apiKey.trim())}`, undefined, () => this.listenForAudio());
  }

  protected sendFrame(frame: Float32Array): void {
    this.sendPcm(frame);
  }

  protected handleMessage(message: Record<string, unknown>): void {
    if (message.type !== "Turn") {
      if (message.type === "Begin") logger.info(`${TAG} Session began`);
      else if (message.error !== undefined) logger.error(`${TAG} Service error: ${String(message.error)}`);
      return;
    }
    const transcript = typeof message.transcript === "string" ? message.transcript : "";
    const turn = typeof message.turn_order === "number" ? message.turn_order : null;
    if (message.end_of_turn === true) {
      this.text.appendFinished(transcript);
      this.interim(transcript.trim());
      if (turn === this.pendingTurn || this.pendingTurn === null) {
        this.text.pending = "";
        this.pendingTurn = null;
      }
      return;
    }
    // Each partial of the open turn holds the whole turn so far.
    this.pendingTurn = turn;
    this.text.pending = transcript.trim();
  }

  finalize(): Promise<string> {
    if (this.finalizing) return Promise.resolve(this.text.current());
    this.finalizing = true;
    this.pump(true);
    if (!this.isOpen()) {
      this.release();
      return Promise.resolve(this.text.finished);
    }
    const done = this.awaitCompletion(ASSEMBLYAI_FINALIZE_MS);
    this.sendText({ type: "Terminate" });
    return done;
  }
}

export function connectAssemblyAI(options: ConnectOptions): Promise<StreamConnection> {
  return new AssemblyAIConnection(options).connect(options);
}
