// Azure Speech: one single-shot recognition of a WAV through the service's
// REST recognition endpoint. That endpoint takes no phrase list, so the
// prompt does not reach it.
import { azureLocaleFor } from "../../languages/resolve";
import { encodeWav16, wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { apiBase, errorMessage, pageFetch, replyText } from "./http";

export const AZURE_DEFAULT_REGION = "eastus";
const RECOGNITION_PATH = "/speech/recognition/conversation/cognitiveservices/v1";

export function azureApiBase(region: string, baseUrl?: string | null): string {
  return apiBase(baseUrl, `https://${region}.stt.speech.microsoft.com`);
}

// The PCM format the WAV header declares: rate, bits, channels.
export function wavFormat(wav: Uint8Array): { rate: number; bits: number; channels: number } {
  const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  return { rate: view.getUint32(24, true), bits: view.getUint16(34, true), channels: view.getUint16(22, true) };
}

interface AzureReply {
  RecognitionStatus?: string;
  DisplayText?: string;
}

export async function azureTranscribeAudio(request: {
  apiKey: string;
  region: string;
  baseUrl?: string | null;
  wav: Uint8Array;
  language: string | null;
  prompt: string;
}): Promise<string> {
  const region = request.region.trim() || AZURE_DEFAULT_REGION;
  const format = wavFormat(request.wav);
  const query = new URLSearchParams({ language: azureLocaleFor(request.language), format: "simple" });
  const headers: Record<string, string> = {
    "Ocp-Apim-Subscription-Key": request.apiKey.trim(),
    "Content-Type": `audio/wav; codecs=audio/pcm; samplerate=${format.rate}`,
    Accept: "application/json",
  };
  let response: Response;
  try {
    response = await pageFetch(`${azureApiBase(region, request.baseUrl)}${RECOGNITION_PATH}?${query}`, {
      method: "POST",
      headers,
      body: request.wav,
    });
  } catch (error) {
    throw new Error(`Azure API request failed: ${errorMessage(error)}`);
  }
  if (response.status === 401 || response.status === 403)
    throw new Error(`Azure recognition failed: authentication failed (status ${response.status})`);
  if (!response.ok) throw new Error(`Azure recognition failed: ${response.status} ${await replyText(response)}`);
  const reply = (await response.json()) as AzureReply;
  if (reply.RecognitionStatus === "Success") return reply.DisplayText ?? "";
  if (reply.RecognitionStatus === "NoMatch" || reply.RecognitionStatus === "InitialSilenceTimeout") return "";
  throw new Error(`Azure recognition failed: ${reply.RecognitionStatus ?? "Unknown error"}`);
}

export async function azureTestIntegration(apiKey: string, region: string, baseUrl?: string | null): Promise<boolean> {
  try {
    await azureTranscribeAudio({ apiKey, region, baseUrl, wav: encodeWav16(new Float32Array(0), 16000), language: null, prompt: "" });
    return true;
  } catch (error) {
    const message = errorMessage(error).toLowerCase();
    return !message.includes("authentication") && !message.includes("subscription");
  }
}

export class AzureBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly region: string,
    private readonly baseUrl: string | null = null,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const text = await azureTranscribeAudio({
      apiKey: this.apiKey,
      region: this.region,
      baseUrl: this.baseUrl,
      wav: wavFor(args.samples, args.sampleRate),
      language: args.language,
      prompt: args.prompt,
    });
    return { text, metadata: { inferenceDevice: "API • Azure", modelSize: null, transcriptionMode: "api" } };
  }
}
