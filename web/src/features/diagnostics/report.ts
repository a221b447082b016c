// What the diagnostics dialog shows and exports: a summary of the settings
// in force, the newest dictation and the configuration warnings, taken from
// the store, and the plain-text report built from it for the archive. Key
// texts never enter either; only providers and model names do.
import { LOCAL_USER_ID } from "../../data/user";
import type { Transcription } from "../../data/transcription-repo";
import type { AppState } from "../../state/store";
import { resolveTranscriptionPrefs } from "../transcription/routes";
import { createLanguageModelClient, resolvePostProcessingPrefs } from "../llm/route";
import { dedupeWarnings } from "../postprocess/pipeline";

export const MISSING = "—";

export interface LastDictation {
  createdAt: string;
  transcriptionMs: number | null;
  postProcessingMs: number | null;
  // Their sum, a missing one counting 0; null when both are missing.
  totalMs: number | null;
  modelSize: string | null;
  inferenceDevice: string | null;
  warnings: string[];
}

export interface DiagnosticsSummary {
  version: string | null;
  transcription: { mode: string; provider: string | null; model: string | null; device: string | null };
  postProcessing: { mode: string; provider: string | null; model: string | null; screenContext: boolean };
  lastDictation: LastDictation | null;
  input: {
    microphone: string | null;
    dictationLanguage: string | null;
    // Off, or on with its target language when one is set.
    translation: { enabled: boolean; target: string | null };
    startOnSystemStartup: boolean;
  };
  configurationWarnings: string[];
}

const present = (value: string | null | undefined): string | null => (value ? value : null);

function newestDictation(state: AppState): Transcription | null {
  let newest: Transcription | null = null;
  for (const record of Object.values(state.transcriptionById)) {
    if (record.isDeleted) continue;
    if (!newest || Date.parse(record.createdAt) > Date.parse(newest.createdAt)) newest = record;
  }
  return newest;
}

function lastDictation(record: Transcription | null): LastDictation | null {
  if (!record) return null;
  const transcriptionMs = record.transcriptionDurationMs ?? null;
  const postProcessingMs = record.postprocessDurationMs ?? null;
  const bothMissing = transcriptionMs === null && postProcessingMs === null;
  return {
    createdAt: record.createdAt,
    transcriptionMs,
    postProcessingMs,
    totalMs: bothMissing ? null : (transcriptionMs ?? 0) + (postProcessingMs ?? 0),
    modelSize: present(record.modelSize),
    inferenceDevice: present(record.inferenceDevice),
    warnings: record.warnings ?? [],
  };
}

function transcriptionSummary(state: AppState): DiagnosticsSummary["transcription"] {
  const slice = state.settings.aiTranscription;
  if (slice.mode === "local") {
    return { mode: slice.mode, provider: null, model: present(slice.modelSize), device: present(slice.device) };
  }
  const key = slice.selectedApiKeyId ? state.apiKeyById[slice.selectedApiKeyId] : undefined;
  return { mode: slice.mode, provider: present(key?.provider), model: present(key?.transcriptionModel), device: null };
}

function postProcessingSummary(state: AppState): DiagnosticsSummary["postProcessing"] {
  const slice = state.settings.aiPostProcessing;
  const key = slice.mode === "api" && slice.selectedApiKeyId ? state.apiKeyById[slice.selectedApiKeyId] : undefined;
  return {
    mode: slice.mode,
    provider: present(key?.provider),
    model: present(key?.postProcessingModel),
    screenContext: state.local.screenContextEnabled,
  };
}

// The warnings the transcription and rewriting resolution give for the
// settings as they are.
function configurationWarnings(state: AppState): string[] {
  const transcription = resolveTranscriptionPrefs(state).warnings;
  const rewriting = createLanguageModelClient(resolvePostProcessingPrefs(state), state.apiKeyById).warnings;
  return dedupeWarnings([...transcription, ...rewriting]);
}

export function diagnosticsSummary(state: AppState, version: string | null): DiagnosticsSummary {
  const prefs = state.userPrefs;
  return {
    version,
    transcription: transcriptionSummary(state),
    postProcessing: postProcessingSummary(state),
    lastDictation: lastDictation(newestDictation(state)),
    input: {
      microphone: present(prefs?.preferredMicrophone),
      dictationLanguage: present(state.userById[LOCAL_USER_ID]?.preferredLanguage),
      translation: { enabled: prefs?.translationEnabled === true, target: present(prefs?.translationTargetLanguage) },
      startOnSystemStartup: state.settings.autoLaunchEnabled,
    },
    configurationWarnings: configurationWarnings(state),
  };
}

// "{n} ms", or the dash when there is no value.
export function milliseconds(value: number | null): string {
  return value === null ? MISSING : `${value} ms`;
}

const or = (value: string | null, fallback: string = MISSING) => value ?? fallback;

function translationText({ enabled, target }: DiagnosticsSummary["input"]["translation"]): string {
  if (!enabled) return "off";
  return target ?? "on";
}

// The report of the archive's "diagnostics.txt", one line per fact.
export function diagnosticsReport(summary: DiagnosticsSummary, now: Date): string {
  const { transcription: t, postProcessing: p, lastDictation: last, input } = summary;
  const lines = [
    "=== Lorvo Diagnostics ===",
    `Generated: ${now.toISOString()}`,
    `App version: ${or(summary.version, "unknown")}`,
    "",
    "--- Transcription ---",
    `Mode: ${t.mode}`,
    `Provider: ${or(t.provider)}`,
    `Model: ${or(t.model)}`,
    `Device: ${or(t.device)}`,
    "",
    "--- Post processing ---",
    `Mode: ${p.mode}`,
    `Provider: ${or(p.provider)}`,
    `Model: ${or(p.model)}`,
    `Screen context: ${p.screenContext ? "on" : "off"}`,
    "",
    "--- Last dictation ---",
    `At: ${or(last?.createdAt ?? null)}`,
    `Transcription: ${milliseconds(last?.transcriptionMs ?? null)}`,
    `Post processing: ${milliseconds(last?.postProcessingMs ?? null)}`,
    `Total: ${milliseconds(last?.totalMs ?? null)}`,
    `Model: ${or(last?.modelSize ?? null)}`,
    `Device: ${or(last?.inferenceDevice ?? null)}`,
    `Warnings: ${last && last.warnings.length > 0 ? last.warnings.join("; ") : "none"}`,
    "",
    "--- Input & output ---",
    `Microphone: ${or(input.microphone, "system default")}`,
    `Dictation language: ${or(input.dictationLanguage)}`,
    `Translation: ${translationText(input.translation)}`,
    `Start on system startup: ${input.startOnSystemStartup}`,
  ];
  if (summary.configurationWarnings.length > 0) {
    lines.push("", "--- Configuration warnings ---", ...summary.configurationWarnings);
  }
  return lines.join("\n");
}
