// What the three websocket sessions share for one recording: the socket,
// the "audio_chunk" listener, the frame queue and its pump, the running text,
// the finalize completion (taken once, by the service's reply, the socket's
// close or the timer, whichever comes first) and the idempotent clean-up.
// Each service adds its handshake, its frame encoding and its messages.
import { listen, logger, type UnlistenFn } from "../../../bridge";
import { convertFloat32ToPCM16 } from "../audio";
import { chunkSamples, FrameQueue, frameMs, frameSizes, logsFrame, StreamText, type StreamingService } from "./frames";
import { openStreamSocket, SOCKET_OPEN, type StreamSocket } from "./socket";

export interface StreamConnection {
  // Resolves to the transcript text; never rejects.
  finalize(): Promise<string>;
  cleanup(): void;
}

export interface ConnectOptions {
  apiKey: string;
  sampleRate: number;
  baseUrl?: string | null;
  onInterim?: (text: string) => void;
}

export const CONNECTION_FAILED = "WebSocket connection failed";

export abstract class SocketConnection implements StreamConnection {
  protected socket: StreamSocket | null = null;
  protected readonly queue: FrameQueue;
  protected readonly text = new StreamText();
  protected finalizing = false;
  private unlisten: UnlistenFn | null = null;
  private listening = false;
  private released = false;
  private completion: { resolve: (text: string) => void; timer: ReturnType<typeof setTimeout> | null } | null = null;
  private chunksReceived = 0;
  private chunksSent = 0;

  constructor(
    protected readonly tag: string,
    service: StreamingService,
    protected readonly rate: number,
    private readonly onInterim?: (text: string) => void,
  ) {
    this.queue = new FrameQueue(frameSizes(service, rate));
  }

  protected abstract sendFrame(frame: Float32Array, last: boolean): void;
  protected abstract handleMessage(message: Record<string, unknown>): void;
  abstract finalize(): Promise<string>;

  protected isOpen(): boolean {
    return !this.released && this.socket?.readyState === SOCKET_OPEN;
  }

  // Starts taking the recorder's chunks.
  protected async listenForAudio(): Promise<void> {
    if (this.listening) return;
    this.listening = true;
    const unlisten = await listen("audio_chunk", ({ payload }) => this.onChunk(payload));
    if (this.released) unlisten();
    else this.unlisten = unlisten;
  }

  private onChunk(payload: unknown): void {
    if (this.finalizing || this.released) return;
    const samples = chunkSamples(payload);
    if (!samples || samples.length === 0) return;
    this.chunksReceived += 1;
    this.queue.push(samples);
    this.pump(false);
  }

  // Sends every frame the queue can give; only while the socket is open.
  protected pump(final: boolean): void {
    while (this.isOpen()) {
      const frame = this.queue.next(final);
      if (!frame) return;
      const last = final && this.queue.queued === 0;
      this.sendFrame(frame, last);
      this.chunksSent += 1;
      if (logsFrame(this.chunksSent)) logger.verbose(this.sentLine(this.chunksSent, frame.length));
    }
  }

  protected sentLine(n: number, samples: number): string {
    return `${this.tag} Sent chunk #${n} (${samples} samples ~${frameMs(samples, this.rate)} ms, ${samples * 2} bytes)`;
  }

  protected sendPcm(frame: Float32Array): void {
    this.socket?.send(convertFloat32ToPCM16(frame));
  }

  protected sendText(value: unknown): void {
    this.socket?.send(JSON.stringify(value));
  }

  // Opens the socket; `ready` runs once it is open and decides when the
  // connect resolves. A socket error before that rejects the connect.
  protected open(url: string, protocols: string[] | undefined, ready: () => Promise<void>): Promise<this> {
    return new Promise((resolve, reject) => {
      let settled = false;
      const fail = (error: Error) => {
        // Nothing more will arrive: a waiting finalize ends with what it has.
        this.complete();
        this.release();
        if (settled) return;
        settled = true;
        reject(error);
      };
      let socket: StreamSocket;
      try {
        socket = openStreamSocket(url, protocols);
      } catch (error) {
        fail(new Error(`${CONNECTION_FAILED}: ${error instanceof Error ? error.message : String(error)}`));
        return;
      }
      this.socket = socket;
      socket.binaryType = "arraybuffer";
      socket.onopen = () => {
        ready().then(
          () => {
            if (settled) return;
            settled = true;
            resolve(this);
          },
          (error: unknown) => fail(error instanceof Error ? error : new Error(String(error))),
        );
      };
      socket.onerror = () => {
        logger.error(`${this.tag} Socket error`);
        fail(new Error(CONNECTION_FAILED));
      };
      socket.onclose = (event) => {
        logger.info(`${this.tag} Closed (code=${event?.code ?? "none"}, received=${this.chunksReceived}, sent=${this.chunksSent})`);
        this.onSocketClose();
        if (!settled) fail(new Error(CONNECTION_FAILED));
      };
      socket.onmessage = (event) => this.onMessage(event.data);
    });
  }

  // What a close does; by default it completes a pending finalize.
  protected onSocketClose(): void {
    this.complete();
    this.release();
  }

  private onMessage(data: unknown): void {
    if (typeof data !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      logger.warning(`${this.tag} Ignoring a message that is not JSON (${data.length} chars)`);
      return;
    }
    if (message && typeof message === "object" && !Array.isArray(message)) {
      this.handleMessage(message as Record<string, unknown>);
    }
  }

  protected interim(segment: string): void {
    if (segment) this.onInterim?.(segment);
  }

  // Waits for the first of completion or `timeoutMs`; both resolve the
  // current text and clean up.
  protected awaitCompletion(timeoutMs: number): Promise<string> {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        logger.warning(`${this.tag} Finalize timed out after ${timeoutMs} ms`);
        this.complete();
      }, timeoutMs);
      this.completion = { resolve, timer };
    });
  }

  protected complete(text: string = this.text.current()): void {
    const completion = this.completion;
    if (!completion) return;
    this.completion = null;
    if (completion.timer) clearTimeout(completion.timer);
    this.release();
    completion.resolve(text);
  }

  protected hasPendingCompletion(): boolean {
    return this.completion !== null;
  }

  // Drops the listener, the socket and the queue; safe to call again.
  protected release(): void {
    if (this.released) return;
    this.released = true;
    this.unlisten?.();
    this.unlisten = null;
    this.queue.clear();
    const socket = this.socket;
    if (socket) {
      socket.onopen = null;
      socket.onmessage = null;
      socket.onerror = null;
      socket.onclose = null;
      try {
        socket.close();
      } catch {
        // closing a socket that never opened may throw; it is gone either way
      }
    }
  }

  // The controller's clean-up: also ends a finalize still waiting, with the
  // text gathered so far.
  cleanup(): void {
    if (this.completion) this.complete();
    else this.release();
  }
}
