// Aldea's listen endpoint: the WAV as the whole body, no language.
import { wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { apiBase, errorMessage, pageFetch, replyText, withRetries } from "./http";

export const ALDEA_API_BASE = "https://api.aldea.ai";

interface AldeaReply {
  results?: { channels?: { alternatives?: { transcript?: unknown }[] }[] };
}

export async function aldeaTranscribeAudio(apiKey: string, wav: Uint8Array, baseUrl?: string | null): Promise<string> {
  const response = await pageFetch(`${apiBase(baseUrl, ALDEA_API_BASE)}/v1/listen`, {
    method: "POST",
    headers: { Authorization: `Bearer ${apiKey.trim()}` },
    body: wav,
  });
  if (!response.ok) throw new Error(`Aldea API request failed with status ${response.status}: ${await replyText(response)}`);
  const reply = (await response.json()) as AldeaReply;
  const transcript = reply.results?.channels?.[0]?.alternatives?.[0]?.transcript;
  if (typeof transcript !== "string" || !transcript) throw new Error("Transcription failed: No transcript in Aldea API response");
  return transcript;
}

export async function aldeaTestIntegration(apiKey: string, baseUrl?: string | null): Promise<boolean> {
  try {
    const response = await pageFetch(`${apiBase(baseUrl, ALDEA_API_BASE)}/v1/listen`, {
      method: "POST",
      headers: { Authorization: `Bearer ${apiKey.trim()}` },
      body: new Uint8Array(0),
    });
    return response.ok || response.status === 400;
  } catch (error) {
    throw new Error(`Aldea integration test failed: ${errorMessage(error) || "Unknown error"}`);
  }
}

export class AldeaBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly baseUrl: string | null = null,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const wav = wavFor(args.samples, args.sampleRate);
    const text = await withRetries(() => aldeaTranscribeAudio(this.apiKey, wav, this.baseUrl));
    return { text, metadata: { inferenceDevice: "API • Aldea", modelSize: null, transcriptionMode: "api" } };
  }
}
