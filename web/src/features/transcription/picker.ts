// The API-key picker when it serves transcription: which providers a new
// key may have, which stored keys are offered, which one is selected, and
// the model choices of each provider.
import type { ApiKeyRecord } from "./sources";
import { GEMINI_DEFAULT_MODEL } from "./providers/gemini";

export const TRANSCRIPTION_PROVIDERS: { provider: string; label: string }[] = [
  { provider: "groq", label: "Groq" },
  { provider: "openai", label: "OpenAI" },
  { provider: "gemini", label: "Gemini" },
  { provider: "openai-compatible", label: "OpenAI Compatible" },
  { provider: "aldea", label: "Aldea" },
  { provider: "assemblyai", label: "AssemblyAI" },
  { provider: "deepgram", label: "Deepgram" },
  { provider: "elevenlabs", label: "ElevenLabs" },
  { provider: "azure", label: "Azure" },
  { provider: "speaches", label: "Speaches" },
];

const LANGUAGE_MODEL_ONLY = new Set(["openrouter", "ollama", "deepseek", "claude", "claude-oauth"]);

export const OPENAI_TRANSCRIPTION_MODELS = ["whisper-1"];
export const GEMINI_TRANSCRIPTION_MODELS = ["gemini-3.1-pro-preview", "gemini-2.5-flash", "gemini-2.5-pro", "gemini-3-flash-preview"];

export function listedTranscriptionKeys(keys: ApiKeyRecord[]): ApiKeyRecord[] {
  return keys.filter((key) => {
    const provider = key.provider ?? "groq";
    if (LANGUAGE_MODEL_ONLY.has(provider)) return false;
    return provider !== "azure" || Boolean(key.azureRegion?.trim());
  });
}

// The key to select when the current choice is missing or not listed.
export function keyToSelect(listed: ApiKeyRecord[], selectedId: string | null): string | null {
  if (listed.length === 0) return null;
  if (selectedId && listed.some((key) => key.id === selectedId)) return null;
  return listed[0]!.id;
}

export interface ModelChoice {
  kind: "list" | "free" | "none";
  options: string[];
  freeText: boolean;
  placeholder?: string;
  helper?: string;
  shownWithoutModel?: string;
}

export function modelChoiceFor(provider: string, groqModels: string[] = []): ModelChoice {
  switch (provider) {
    case "groq":
      return { kind: "list", options: groqModels, freeText: true, shownWithoutModel: "whisper-large-v3-turbo" };
    case "openai":
      return { kind: "list", options: OPENAI_TRANSCRIPTION_MODELS, freeText: true, shownWithoutModel: "whisper-1" };
    case "gemini":
      return { kind: "list", options: GEMINI_TRANSCRIPTION_MODELS, freeText: true, shownWithoutModel: GEMINI_TRANSCRIPTION_MODELS[0] };
    case "openai-compatible":
      return { kind: "free", options: [], freeText: true, placeholder: "whisper-1", helper: "Transcription model name (e.g. whisper-1)" };
    case "speaches":
      return {
        kind: "free",
        options: [],
        freeText: true,
        placeholder: "Systran/faster-whisper-large-v3",
        helper: "Whisper model ID available in your Speaches instance",
      };
    default:
      return { kind: "none", options: [], freeText: false };
  }
}

// The cloud service's model ids as the picker lists them.
export function groqModelOptions(ids: unknown): string[] {
  if (!Array.isArray(ids)) return [];
  return ids
    .filter((id): id is string => typeof id === "string")
    .map((id) => id.trim())
    .filter(Boolean)
    .sort();
}

export { GEMINI_DEFAULT_MODEL };
