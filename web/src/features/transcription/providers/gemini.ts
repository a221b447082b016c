// Gemini's generate-content request with the recording as inline audio and
// an instruction to transcribe it verbatim.
import { providerLanguageCode } from "../../languages/resolve";
import { bytesToBase64, wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { apiBase, pageFetch, replyText, withRetries } from "./http";

export const GEMINI_DEFAULT_MODEL = "gemini-2.5-flash";
export const GEMINI_API_BASE = "https://generativelanguage.googleapis.com";
const INSTRUCTION =
  "Transcribe this audio verbatim in the language spoken. Output only the transcript, with no preamble or commentary.";

export function geminiInstruction(language: string | null, prompt: string): string {
  let text = INSTRUCTION;
  const code = providerLanguageCode(language);
  if (code) text += ` The audio is in ${code}.`;
  if (prompt) text += ` Context: ${prompt}`;
  return text;
}

export function geminiRequestBody(model: string, wav: Uint8Array, language: string | null, prompt: string): object {
  const body: Record<string, unknown> = {
    contents: [
      {
        role: "user",
        parts: [{ inlineData: { mimeType: "audio/wav", data: bytesToBase64(wav) } }, { text: geminiInstruction(language, prompt) }],
      },
    ],
  };
  if (model.startsWith("gemini-3")) body.generationConfig = { thinkingConfig: { thinkingLevel: "LOW" } };
  return body;
}

interface GeminiReply {
  candidates?: { content?: { parts?: { text?: unknown }[] } }[];
}

export async function geminiTranscribeAudio(request: {
  apiKey: string;
  baseUrl?: string | null;
  model: string;
  wav: Uint8Array;
  language: string | null;
  prompt: string;
}): Promise<string> {
  const url = `${apiBase(request.baseUrl, GEMINI_API_BASE)}/v1beta/models/${encodeURIComponent(request.model)}:generateContent`;
  const response = await pageFetch(url, {
    method: "POST",
    headers: { "x-goog-api-key": request.apiKey.trim(), "Content-Type": "application/json" },
    body: JSON.stringify(geminiRequestBody(request.model, request.wav, request.language, request.prompt)),
  });
  if (!response.ok) throw new Error(`Gemini transcription failed: ${response.status} - ${await replyText(response)}`);
  const reply = (await response.json()) as GeminiReply;
  const text = (reply.candidates?.[0]?.content?.parts ?? [])
    .map((part) => (typeof part.text === "string" ? part.text : ""))
    .join("")
    .trim();
  if (!text) throw new Error("Transcription failed - empty response");
  return text;
}

export class GeminiBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly model: string = GEMINI_DEFAULT_MODEL,
    private readonly baseUrl: string | null = null,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const wav = wavFor(args.samples, args.sampleRate);
    const text = await withRetries(() =>
      geminiTranscribeAudio({
        apiKey: this.apiKey,
        baseUrl: this.baseUrl,
        model: this.model,
        wav,
        language: args.language,
        prompt: args.prompt,
      }),
    );
    return { text, metadata: { inferenceDevice: "API • Gemini", modelSize: this.model, transcriptionMode: "api" } };
  }
}
