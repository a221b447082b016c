// From the settings to a route: which route the settings resolve to and
// which batch transcriber serves a whole recording on it. The session a
// recording gets is chosen in routes.ts, which builds on this.
import type { AppState } from "../../state/store";
import { apiKeyById, type ApiKeyRecord } from "./sources";
import { normaliseModelSize, isGpuDevice, helperDeviceId } from "./settings";
import type { SegmentedBatchTranscriber } from "./segments";
import type { TranscriptionPrefs } from "./session";
import { GroqBatchTranscriber, GROQ_DEFAULT_MODEL } from "./providers/groq";
import { OpenAIBatchTranscriber, OPENAI_DEFAULT_MODEL } from "./providers/openai";
import { AldeaBatchTranscriber } from "./providers/aldea";
import { AzureBatchTranscriber, AZURE_DEFAULT_REGION } from "./providers/azure";
import { GeminiBatchTranscriber, GEMINI_DEFAULT_MODEL } from "./providers/gemini";
import {
  OpenAICompatibleBatchTranscriber,
  OPENAI_COMPATIBLE_DEFAULT_MODEL,
  SpeachesBatchTranscriber,
  SPEACHES_DEFAULT_BASE,
  SPEACHES_DEFAULT_MODEL,
} from "./providers/speaches";
import { DeepgramBatchTranscriber } from "./providers/deepgram";
import { AssemblyAIBatchTranscriber } from "./providers/assemblyai";
import { ElevenLabsBatchTranscriber } from "./providers/elevenlabs";
import { LocalBatchTranscriber } from "./local/batch";

export const NO_KEY_WARNING = "No API key configured for API transcription.";
const KEYLESS_PROVIDERS = new Set(["speaches", "ollama", "openai-compatible"]);

export function resolveTranscriptionPrefs(state: AppState): TranscriptionPrefs {
  const slice = state.settings.aiTranscription;
  const warnings: string[] = [];
  if (slice.mode === "api") {
    const key = apiKeyById(state, slice.selectedApiKeyId);
    const value = key?.keyFull ?? "";
    const provider = key?.provider || "groq";
    if (key && (value !== "" || KEYLESS_PROVIDERS.has(provider))) {
      return {
        kind: "api",
        provider,
        apiKeyId: key.id,
        apiKeyValue: value,
        transcriptionModel: key.transcriptionModel || null,
        warnings,
      };
    }
    warnings.push(NO_KEY_WARNING);
  }
  return {
    kind: "local",
    gpuEnumerationEnabled: slice.gpuEnumerationEnabled,
    transcriptionDevice: slice.device,
    transcriptionModelSize: slice.modelSize,
    warnings,
  };
}

export interface BatchTranscriberChoice {
  repo: SegmentedBatchTranscriber;
  apiKeyId: string | null;
  warnings: string[];
}

// The region an Azure key names, else the service's default one.
export function azureRegion(key: ApiKeyRecord | undefined): string {
  return key?.azureRegion?.trim() || AZURE_DEFAULT_REGION;
}

export function batchTranscriberFor(prefs: TranscriptionPrefs, state: AppState): SegmentedBatchTranscriber {
  if (prefs.kind === "local") {
    return new LocalBatchTranscriber({
      model: normaliseModelSize(prefs.transcriptionModelSize),
      preferGpu: isGpuDevice(prefs.transcriptionDevice),
      deviceId: helperDeviceId(prefs.transcriptionDevice),
    });
  }
  const key = apiKeyById(state, prefs.apiKeyId);
  const model = prefs.transcriptionModel;
  const base = key?.baseUrl ?? null;
  switch (prefs.provider) {
    case "openai":
      return new OpenAIBatchTranscriber(prefs.apiKeyValue, model ?? OPENAI_DEFAULT_MODEL, base);
    case "aldea":
      return new AldeaBatchTranscriber(prefs.apiKeyValue, base);
    case "azure":
      return new AzureBatchTranscriber(prefs.apiKeyValue, azureRegion(key), base);
    case "gemini":
      return new GeminiBatchTranscriber(prefs.apiKeyValue, model ?? GEMINI_DEFAULT_MODEL, base);
    case "openai-compatible":
      return new OpenAICompatibleBatchTranscriber({
        baseUrl: base,
        includeV1Path: key?.includeV1Path ?? null,
        apiKey: prefs.apiKeyValue || null,
        model: model ?? OPENAI_COMPATIBLE_DEFAULT_MODEL,
      });
    case "speaches":
      return new SpeachesBatchTranscriber(base || SPEACHES_DEFAULT_BASE, model ?? SPEACHES_DEFAULT_MODEL);
    // A key of these services is never sent to another service.
    case "deepgram":
      return new DeepgramBatchTranscriber(prefs.apiKeyValue, base);
    case "assemblyai":
      return new AssemblyAIBatchTranscriber(prefs.apiKeyValue, base);
    case "elevenlabs":
      return new ElevenLabsBatchTranscriber(prefs.apiKeyValue, base);
    default:
      return new GroqBatchTranscriber(prefs.apiKeyValue, model ?? GROQ_DEFAULT_MODEL);
  }
}

export function createBatchTranscriber(state: AppState): BatchTranscriberChoice {
  const prefs = resolveTranscriptionPrefs(state);
  return {
    repo: batchTranscriberFor(prefs, state),
    apiKeyId: prefs.kind === "api" ? prefs.apiKeyId : null,
    warnings: [...prefs.warnings],
  };
}
