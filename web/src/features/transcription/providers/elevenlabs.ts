// ElevenLabs' speech-to-text endpoint: a multipart form with the WAV. Used
// for ElevenLabs keys when a stored recording is transcribed again.
import { providerLanguageCode } from "../../languages/resolve";
import { wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { apiBase, bridgeFetch, buildMultipart, replyText, type FormValue } from "./http";

export const ELEVENLABS_API_BASE = "https://api.elevenlabs.io";
export const ELEVENLABS_MODEL = "scribe_v1";

export async function elevenlabsTranscribeAudio(request: {
  apiKey: string;
  baseUrl?: string | null;
  wav: Uint8Array;
  language: string | null;
}): Promise<string> {
  const fields: [string, FormValue][] = [
    ["file", { bytes: request.wav, filename: "audio.wav", contentType: "audio/wav" }],
    ["model_id", ELEVENLABS_MODEL],
  ];
  const language = providerLanguageCode(request.language);
  if (language) fields.push(["language_code", language]);
  const form = buildMultipart(fields);
  const response = await bridgeFetch(`${apiBase(request.baseUrl, ELEVENLABS_API_BASE)}/v1/speech-to-text`, {
    method: "POST",
    headers: { "xi-api-key": request.apiKey.trim(), "Content-Type": form.contentType },
    body: form.body,
  });
  if (!response.ok) throw new Error(`ElevenLabs transcription failed: ${response.status} - ${await replyText(response)}`);
  const reply = (await response.json()) as { text?: unknown };
  if (typeof reply.text !== "string") throw new Error("Transcription failed: no text in response");
  return reply.text;
}

export async function elevenlabsTestIntegration(apiKey: string, baseUrl?: string | null): Promise<boolean> {
  try {
    const response = await bridgeFetch(`${apiBase(baseUrl, ELEVENLABS_API_BASE)}/v1/user`, {
      method: "GET",
      headers: { "xi-api-key": apiKey },
    });
    return response.ok;
  } catch {
    return false;
  }
}

export class ElevenLabsBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly baseUrl: string | null = null,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const text = await elevenlabsTranscribeAudio({
      apiKey: this.apiKey,
      baseUrl: this.baseUrl,
      wav: wavFor(args.samples, args.sampleRate),
      language: args.language,
    });
    return { text, metadata: { inferenceDevice: "API • ElevenLabs", modelSize: ELEVENLABS_MODEL, transcriptionMode: "api" } };
  }
}
