// OpenAI-style transcription servers the user runs: Speaches and any
// OpenAI-compatible server. Reached through the native HTTP bridge, since
// these servers rarely answer cross-origin requests.
import { providerLanguageCode } from "../../languages/resolve";
import { wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { bridgeFetch, buildMultipart, errorMessage, replyText, trimSlash, type FormValue } from "./http";

export const SPEACHES_DEFAULT_BASE = "http://localhost:8000";
export const SPEACHES_DEFAULT_MODEL = "Systran/faster-whisper-large-v3";
export const OPENAI_COMPATIBLE_DEFAULT_BASE = "http://127.0.0.1:8080";
export const OPENAI_COMPATIBLE_DEFAULT_MODEL = "whisper-1";

export function speachesBase(baseUrl: string | null | undefined): string {
  const base = (baseUrl ?? "").trim() || SPEACHES_DEFAULT_BASE;
  return base.endsWith("/") ? base.slice(0, -1) : base;
}

export function openaiCompatibleBase(baseUrl: string | null | undefined, includeV1Path: boolean | null | undefined): string {
  const base = trimSlash((baseUrl ?? "").trim() || OPENAI_COMPATIBLE_DEFAULT_BASE);
  if (base.endsWith("/v1") || includeV1Path === false) return base;
  return `${base}/v1`;
}

interface FormRequest {
  url: string;
  model: string;
  wav: Uint8Array;
  prompt: string;
  language: string | null;
  apiKey?: string | null;
  failure: string;
}

async function postTranscriptionForm(request: FormRequest): Promise<string> {
  const fields: [string, FormValue][] = [
    ["file", { bytes: request.wav, filename: "audio.wav", contentType: "audio/wav" }],
    ["model", request.model],
  ];
  if (request.prompt) fields.push(["prompt", request.prompt]);
  const language = providerLanguageCode(request.language);
  if (language) fields.push(["language", language]);
  const form = buildMultipart(fields);
  const headers: Record<string, string> = { "Content-Type": form.contentType };
  if (request.apiKey) headers.Authorization = `Bearer ${request.apiKey}`;
  const response = await bridgeFetch(request.url, { method: "POST", headers, body: form.body });
  if (!response.ok) throw new Error(`${request.failure}: ${response.status} - ${await replyText(response)}`);
  const reply = (await response.json()) as { text?: unknown };
  if (typeof reply.text !== "string") throw new Error("Transcription failed: no text in response");
  return reply.text;
}

export function speachesTranscribeAudio(request: Omit<FormRequest, "url" | "failure"> & { baseUrl?: string | null }): Promise<string> {
  return postTranscriptionForm({
    ...request,
    apiKey: null,
    url: `${speachesBase(request.baseUrl)}/v1/audio/transcriptions`,
    failure: "Speaches transcription failed",
  });
}

export function openaiCompatibleTranscribeAudio(
  request: Omit<FormRequest, "url" | "failure"> & { baseUrl?: string | null; includeV1Path?: boolean | null },
): Promise<string> {
  return postTranscriptionForm({
    ...request,
    url: `${openaiCompatibleBase(request.baseUrl, request.includeV1Path)}/audio/transcriptions`,
    failure: "OpenAI Compatible transcription failed",
  });
}

export async function speachesTestIntegration(baseUrl: string | null | undefined): Promise<boolean> {
  const base = speachesBase(baseUrl);
  let response: Response;
  try {
    response = await bridgeFetch(`${base}/health`, { method: "GET" });
  } catch (error) {
    throw new Error(`Unable to connect to Speaches at ${base}. Make sure Speaches is running. ${errorMessage(error)}`);
  }
  if (!response.ok) throw new Error(`Speaches returned an error (status ${response.status}). Check your configuration.`);
  return true;
}

export class SpeachesBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly baseUrl: string | null,
    private readonly model: string = SPEACHES_DEFAULT_MODEL,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const text = await speachesTranscribeAudio({
      baseUrl: this.baseUrl,
      model: this.model,
      wav: wavFor(args.samples, args.sampleRate),
      prompt: args.prompt,
      language: args.language,
    });
    return { text, metadata: { inferenceDevice: "API • Speaches", modelSize: this.model, transcriptionMode: "api" } };
  }
}

export class OpenAICompatibleBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly options: { baseUrl: string | null; includeV1Path: boolean | null; apiKey: string | null; model?: string },
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const model = this.options.model ?? OPENAI_COMPATIBLE_DEFAULT_MODEL;
    const text = await openaiCompatibleTranscribeAudio({
      baseUrl: this.options.baseUrl,
      includeV1Path: this.options.includeV1Path,
      apiKey: this.options.apiKey,
      model,
      wav: wavFor(args.samples, args.sampleRate),
      prompt: args.prompt,
      language: args.language,
    });
    return { text, metadata: { inferenceDevice: "API • OpenAI Compatible", modelSize: model, transcriptionMode: "api" } };
  }
}
