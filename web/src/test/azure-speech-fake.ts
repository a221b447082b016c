// For the unit tests only: a loopback stand-in for the Azure speech
// service's recognition websocket, which the speech library under test
// reaches through the test page's own WebSocket. A handshake without the
// expected key in its query is refused with 401. Text frames both ways are
// header lines, an empty line and a JSON body; the client's binary frames
// are a 16-bit big-endian header length, the headers and the payload (a
// RIFF header first, then PCM, then an empty payload at the end of audio).
// Replies carry the client's request id. The fake starts a turn at the first
// audio, answers the scripted phrases as the PCM arrives and, at the end of
// audio, the final phrase (or no match) and the turn's end; single-shot
// recognition ends at its first phrase.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, type RawData, type WebSocket } from "ws";

export const SINGLE_SHOT_PATH = "/speech/recognition/interactive/cognitiveservices/v1";
export const CONTINUOUS_PATH = "/speech/recognition/conversation/cognitiveservices/v1";
const RIFF_BYTES = 44;
const TICKS_PER_SECOND = 10_000_000;

export interface FakePhrase {
  // Sent once this many PCM bytes arrived.
  afterBytes: number;
  text: string;
}

export interface FakeStream {
  path: string;
  query: URLSearchParams;
  phrases: string[];
  format: { rate: number; bits: number; channels: number } | null;
  pcm: Uint8Array;
  ended: boolean;
}

function headerLines(text: string): Map<string, string> {
  const headers = new Map<string, string>();
  for (const line of text.split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon > 0) headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
  }
  return headers;
}

class Turn {
  private requestId = "";
  private started = false;
  private done = false;
  private bytes = 0;
  private phraseStart = 0;
  private nextPhrase = 0;
  private sent = 0;
  private readonly chunks: Uint8Array[] = [];

  constructor(
    private readonly socket: WebSocket,
    readonly stream: FakeStream,
    private readonly script: FakePhrase[],
    private readonly finalText: string,
  ) {}

  onMessage(data: RawData, binary: boolean): void {
    const bytes = new Uint8Array(data as Buffer);
    if (binary) this.onAudio(bytes);
    else this.onText(new TextDecoder().decode(bytes));
  }

  private onText(frame: string): void {
    const split = frame.indexOf("\r\n\r\n");
    const headers = headerLines(frame.slice(0, split));
    this.requestId = headers.get("x-requestid") || this.requestId;
    if (headers.get("path")?.toLowerCase() !== "speech.context") return;
    const body = JSON.parse(frame.slice(split + 4)) as { dgi?: { groups?: { items?: { text?: string }[] }[] } };
    this.stream.phrases = (body.dgi?.groups?.[0]?.items ?? []).map((item) => item.text ?? "");
  }

  private onAudio(frame: Uint8Array): void {
    const length = (frame[0]! << 8) | frame[1]!;
    const headers = headerLines(new TextDecoder().decode(frame.subarray(2, 2 + length)));
    this.requestId = headers.get("x-requestid") || this.requestId;
    let payload = frame.subarray(2 + length);
    if (payload.length === 0) return this.endOfAudio();
    if (this.done) return;
    if (!this.started) payload = this.start(payload);
    this.bytes += payload.length;
    this.chunks.push(payload.slice());
    this.stream.pcm = concat(this.chunks);
    while (!this.done && this.nextPhrase < this.script.length && this.bytes >= this.script[this.nextPhrase]!.afterBytes) {
      this.phrase(this.script[this.nextPhrase++]!.text);
      if (this.stream.path === SINGLE_SHOT_PATH) this.finish();
    }
  }

  private start(payload: Uint8Array): Uint8Array {
    this.started = true;
    const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
    this.stream.format = { rate: view.getUint32(24, true), bits: view.getUint16(34, true), channels: view.getUint16(22, true) };
    this.send("turn.start", { context: { serviceTag: "fake-service" } });
    this.send("speech.startDetected", { Offset: 0 });
    return payload.subarray(RIFF_BYTES);
  }

  private ticks(bytes: number): number {
    const perSecond = (this.stream.format?.rate ?? 16000) * 2;
    return Math.floor((bytes * TICKS_PER_SECOND) / perSecond);
  }

  private phrase(text: string): void {
    const timing = { Offset: this.ticks(this.phraseStart), Duration: this.ticks(this.bytes - this.phraseStart) };
    this.send("speech.hypothesis", { Text: text, ...timing });
    this.send("speech.phrase", { RecognitionStatus: "Success", DisplayText: text, ...timing });
    this.phraseStart = this.bytes;
    this.sent += 1;
  }

  private endOfAudio(): void {
    if (this.stream.ended) return;
    this.stream.ended = true;
    if (this.done) return;
    if (this.finalText) this.phrase(this.finalText);
    if (this.sent === 0) this.send("speech.phrase", { RecognitionStatus: "InitialSilenceTimeout", Offset: 0, Duration: this.ticks(this.bytes) });
    this.finish();
  }

  private finish(): void {
    this.done = true;
    this.send("speech.endDetected", { Offset: this.ticks(this.bytes) });
    this.send("turn.end", {});
  }

  private send(path: string, body: unknown): void {
    const headers = `Path: ${path}\r\nX-RequestId: ${this.requestId}\r\nContent-Type: application/json; charset=utf-8\r\n\r\n`;
    this.socket.send(headers + JSON.stringify(body));
  }
}

// Compared by hand: a deep equality of large typed arrays takes seconds.
export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((value, i) => value === b[i]);
}

function concat(chunks: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

export class FakeAzureSpeech {
  readonly streams: FakeStream[] = [];
  refused = 0;
  script: FakePhrase[] = [];
  finalText = "";
  private readonly server: Server;
  private readonly sockets = new WebSocketServer({ noServer: true });

  private constructor(private readonly key: string) {
    this.server = createServer((_, response) => response.writeHead(404).end());
    this.server.on("upgrade", (request, socket, head) => this.upgrade(request, socket, head));
  }

  static async start(key: string): Promise<FakeAzureSpeech> {
    const fake = new FakeAzureSpeech(key);
    await new Promise<void>((resolve) => fake.server.listen(0, "127.0.0.1", resolve));
    return fake;
  }

  get baseUrl(): string {
    const address = this.server.address();
    return `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  }

  private upgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(request.url ?? "/", "http://fake");
    const known = url.pathname === SINGLE_SHOT_PATH || url.pathname === CONTINUOUS_PATH;
    if (!known || url.searchParams.get("Ocp-Apim-Subscription-Key") !== this.key) {
      this.refused += 1;
      socket.end(`HTTP/1.1 ${known ? "401 Unauthorized" : "404 Not Found"}\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    this.sockets.handleUpgrade(request, socket, head, (ws) => {
      const stream: FakeStream = { path: url.pathname, query: url.searchParams, phrases: [], format: null, pcm: new Uint8Array(0), ended: false };
      this.streams.push(stream);
      const turn = new Turn(ws, stream, this.script, this.finalText);
      ws.on("message", (data, binary) => turn.onMessage(data, binary));
    });
  }

  async stop(): Promise<void> {
    for (const client of this.sockets.clients) client.terminate();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }
}
