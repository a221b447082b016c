// AssemblyAI's asynchronous transcription: upload the WAV, create a
// transcript for the uploaded file, then poll it until it is done. Used for
// AssemblyAI keys when a stored recording is transcribed again.
import { providerLanguageCode } from "../../languages/resolve";
import { wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { apiBase, bridgeFetch, replyText } from "./http";

export const ASSEMBLYAI_API_BASE = "https://api.assemblyai.com";
export const ASSEMBLYAI_POLL_MS = 500;
// An upper bound on the wait for one segment, so a stuck job fails visibly.
export const ASSEMBLYAI_DEADLINE_MS = 5 * 60 * 1000;

interface TranscriptReply {
  id?: unknown;
  status?: unknown;
  text?: unknown;
  error?: unknown;
}

async function json<T>(response: Response, what: string): Promise<T> {
  if (!response.ok) throw new Error(`AssemblyAI ${what} failed: ${response.status} - ${await replyText(response)}`);
  return (await response.json()) as T;
}

export async function assemblyaiTranscribeAudio(
  request: { apiKey: string; baseUrl?: string | null; wav: Uint8Array; language: string | null; prompt: string },
  timing: { pollMs: number; deadlineMs: number } = { pollMs: ASSEMBLYAI_POLL_MS, deadlineMs: ASSEMBLYAI_DEADLINE_MS },
): Promise<string> {
  const base = apiBase(request.baseUrl, ASSEMBLYAI_API_BASE);
  const auth = { Authorization: request.apiKey.trim() };
  const upload = await json<{ upload_url?: unknown }>(
    await bridgeFetch(`${base}/v2/upload`, {
      method: "POST",
      headers: { ...auth, "Content-Type": "application/octet-stream" },
      body: request.wav,
    }),
    "upload",
  );
  if (typeof upload.upload_url !== "string") throw new Error("AssemblyAI upload failed: no upload_url in response");
  const body: Record<string, unknown> = { audio_url: upload.upload_url };
  const language = providerLanguageCode(request.language);
  if (language) body.language_code = language;
  else body.language_detection = true;
  const words = request.prompt.split(",").map((w) => w.trim()).filter(Boolean);
  if (words.length > 0) body.word_boost = words;
  let transcript = await json<TranscriptReply>(
    await bridgeFetch(`${base}/v2/transcript`, {
      method: "POST",
      headers: { ...auth, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    }),
    "transcript request",
  );
  if (typeof transcript.id !== "string") throw new Error("AssemblyAI transcript request failed: no id in response");
  const deadline = Date.now() + timing.deadlineMs;
  while (transcript.status !== "completed") {
    if (transcript.status === "error") throw new Error(`AssemblyAI transcription failed: ${String(transcript.error ?? "Unknown error")}`);
    if (Date.now() >= deadline) throw new Error("AssemblyAI transcription timed out");
    await new Promise((resolve) => setTimeout(resolve, timing.pollMs));
    transcript = await json<TranscriptReply>(
      await bridgeFetch(`${base}/v2/transcript/${encodeURIComponent(transcript.id as string)}`, { method: "GET", headers: auth }),
      "transcript poll",
    );
  }
  return typeof transcript.text === "string" ? transcript.text : "";
}

export async function assemblyaiTestIntegration(apiKey: string, baseUrl?: string | null): Promise<boolean> {
  try {
    const response = await bridgeFetch(`${apiBase(baseUrl, ASSEMBLYAI_API_BASE)}/v2/transcript`, {
      method: "GET",
      headers: { Authorization: apiKey },
    });
    return response.ok || response.status === 404;
  } catch {
    return false;
  }
}

export class AssemblyAIBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly baseUrl: string | null = null,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const text = await assemblyaiTranscribeAudio({
      apiKey: this.apiKey,
      baseUrl: this.baseUrl,
      wav: wavFor(args.samples, args.sampleRate),
      language: args.language,
      prompt: args.prompt,
    });
    return { text, metadata: { inferenceDevice: "API • AssemblyAI", modelSize: null, transcriptionMode: "api" } };
  }
}
