// Deepgram's pre-recorded listen endpoint: the WAV as the body, the model
// and language as query parameters. Used for Deepgram keys when a stored
// recording is transcribed again.
import { providerLanguageCode } from "../../languages/resolve";
import { wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { apiBase, bridgeFetch, replyText } from "./http";

export const DEEPGRAM_API_BASE = "https://api.deepgram.com";
export const DEEPGRAM_MODEL = "nova-3";

interface DeepgramReply {
  results?: { channels?: { alternatives?: { transcript?: unknown }[] }[] };
}

export async function deepgramTranscribeAudio(request: {
  apiKey: string;
  baseUrl?: string | null;
  wav: Uint8Array;
  language: string | null;
  prompt: string;
}): Promise<string> {
  const query = new URLSearchParams({ model: DEEPGRAM_MODEL, smart_format: "true" });
  const language = providerLanguageCode(request.language);
  if (language) query.set("language", language);
  else query.set("detect_language", "true");
  for (const word of request.prompt.split(",").map((w) => w.trim()).filter(Boolean)) query.append("keyterm", word);
  const response = await bridgeFetch(`${apiBase(request.baseUrl, DEEPGRAM_API_BASE)}/v1/listen?${query}`, {
    method: "POST",
    headers: { Authorization: `Token ${request.apiKey.trim()}`, "Content-Type": "audio/wav" },
    body: request.wav,
  });
  if (!response.ok) throw new Error(`Deepgram transcription failed: ${response.status} - ${await replyText(response)}`);
  const reply = (await response.json()) as DeepgramReply;
  const transcript = reply.results?.channels?.[0]?.alternatives?.[0]?.transcript;
  if (typeof transcript !== "string") throw new Error("Transcription failed: no transcript in Deepgram response");
  return transcript;
}

export class DeepgramBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly baseUrl: string | null = null,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const text = await deepgramTranscribeAudio({
      apiKey: this.apiKey,
      baseUrl: this.baseUrl,
      wav: wavFor(args.samples, args.sampleRate),
      language: args.language,
      prompt: args.prompt,
    });
    return { text, metadata: { inferenceDevice: "API • Deepgram", modelSize: DEEPGRAM_MODEL, transcriptionMode: "api" } };
  }
}

export interface TestSocket {
  onopen: (() => void) | null;
  onerror: (() => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  close(): void;
}

export type SocketFactory = (url: string, protocols: string[]) => TestSocket;

const openWebSocket: SocketFactory = (url, protocols) => new WebSocket(url, protocols) as unknown as TestSocket;
const REJECTING_CLOSE_CODES = new Set([1008, 4001, 4003]);

// The key works when the live listen socket opens with it.
export function deepgramTestIntegration(
  apiKey: string,
  baseUrl?: string | null,
  openSocket: SocketFactory = openWebSocket,
  timeoutMs = 5000,
): Promise<boolean> {
  const base = apiBase(baseUrl, DEEPGRAM_API_BASE).replace(/^http/, "ws");
  const url = `${base}/v1/listen?encoding=linear16&sample_rate=16000&model=${DEEPGRAM_MODEL}`;
  return new Promise((resolve) => {
    let settled = false;
    const socket = openSocket(url, ["token", apiKey]);
    const finish = (ok: boolean) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.close();
      resolve(ok);
    };
    const timer = setTimeout(() => finish(false), timeoutMs);
    socket.onopen = () => finish(true);
    socket.onerror = () => finish(false);
    socket.onclose = (event) => {
      if (REJECTING_CLOSE_CODES.has(event.code)) finish(false);
    };
  });
}
