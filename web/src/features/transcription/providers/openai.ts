// OpenAI's audio transcription endpoint, called from the web view.
import { providerLanguageCode } from "../../languages/resolve";
import { wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { apiBase, buildMultipart, pageFetch, replyText, withRetries, type FormValue } from "./http";

export const OPENAI_DEFAULT_MODEL = "whisper-1";
export const OPENAI_API_BASE = "https://api.openai.com";

export interface OpenAIRequest {
  apiKey: string;
  baseUrl?: string | null;
  model: string;
  wav: Uint8Array;
  prompt: string;
  language: string | null;
}

export async function openaiTranscribeAudio(request: OpenAIRequest): Promise<string> {
  const fields: [string, FormValue][] = [
    ["file", { bytes: request.wav, filename: "audio.wav", contentType: "audio/wav" }],
    ["model", request.model],
    ["prompt", request.prompt],
  ];
  // No language at all lets the service detect it; "auto" means exactly that.
  if (request.language !== "auto") fields.push(["language", providerLanguageCode(request.language) ?? "en"]);
  const form = buildMultipart(fields);
  const response = await pageFetch(`${apiBase(request.baseUrl, OPENAI_API_BASE)}/v1/audio/transcriptions`, {
    method: "POST",
    headers: { Authorization: `Bearer ${request.apiKey.trim()}`, "Content-Type": form.contentType },
    body: form.body,
  });
  if (!response.ok) throw new Error(`OpenAI transcription failed: ${response.status} - ${await replyText(response)}`);
  const reply = (await response.json()) as { text?: unknown };
  const text = typeof reply.text === "string" ? reply.text : "";
  if (!text) throw new Error("Transcription failed");
  return text;
}

export class OpenAIBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly model: string = OPENAI_DEFAULT_MODEL,
    private readonly baseUrl: string | null = null,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const wav = wavFor(args.samples, args.sampleRate);
    const text = await withRetries(() =>
      openaiTranscribeAudio({
        apiKey: this.apiKey,
        baseUrl: this.baseUrl,
        model: this.model,
        wav,
        prompt: args.prompt,
        language: args.language,
      }),
    );
    return { text, metadata: { inferenceDevice: "API • OpenAI", modelSize: this.model, transcriptionMode: "api" } };
  }
}
