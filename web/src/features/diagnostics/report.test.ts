import { describe, expect, it } from "vitest";
import { createAppStore, type AppState } from "../../state/store";
import { defaultPreferences } from "../../data/preferences-repo";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import { newTranscription } from "../../data/transcription-repo";
import { apiKeyRecord } from "../../test/harness";
import { diagnosticsReport, diagnosticsSummary } from "./report";

const NOW = new Date("2026-03-04T05:06:07.089Z");

function state(setup: (draft: AppState) => void): AppState {
  const store = createAppStore({ persists: false });
  store.setState(setup);
  return store.getState();
}

// A cloud transcription key, a rewriting key without a model, two stored
// dictations (the newer one counts), translation on, a microphone chosen.
function configured(draft: AppState): void {
  draft.apiKeyById = {
    stt: apiKeyRecord("stt", "groq", { transcriptionModel: "whisper-large-v3-turbo", keyFull: "gsk-secret" }),
    llm: apiKeyRecord("llm", "ollama", { keyFull: "" }),
  };
  draft.settings.aiTranscription.mode = "api";
  draft.settings.aiTranscription.selectedApiKeyId = "stt";
  draft.settings.aiPostProcessing = { mode: "api", selectedApiKeyId: "llm" };
  draft.local.screenContextEnabled = false;
  draft.settings.autoLaunchEnabled = true;
  draft.userPrefs = { ...defaultPreferences(), preferredMicrophone: "USB Mic", translationEnabled: true, translationTargetLanguage: "de" };
  draft.userById = { [LOCAL_USER_ID]: { ...defaultLocalUser(), preferredLanguage: "fr" } };
  draft.transcriptionById = {
    old: newTranscription({ id: "old", transcript: "a", createdAt: "2026-03-01T00:00:00.000Z", transcriptionDurationMs: 9 }),
    new: newTranscription({
      id: "new",
      transcript: "b",
      createdAt: "2026-03-03T10:00:00.000Z",
      transcriptionDurationMs: 420,
      postprocessDurationMs: 180,
      modelSize: "whisper-large-v3-turbo",
      inferenceDevice: "API • Groq",
      warnings: ["Slow upload", "Retried once"],
    }),
  };
}

describe("diagnostics report", () => {
  it("writes every section line by line from the store", () => {
    const summary = diagnosticsSummary(state(configured), "0.1.32");
    expect(diagnosticsReport(summary, NOW)).toBe(
      [
        "=== Lorvo Diagnostics ===",
        "Generated: 2026-03-04T05:06:07.089Z",
        "App version: 0.1.32",
        "",
        "--- Transcription ---",
        "Mode: api",
        "Provider: groq",
        "Model: whisper-large-v3-turbo",
        "Device: —",
        "",
        "--- Post processing ---",
        "Mode: api",
        "Provider: ollama",
        "Model: —",
        "Screen context: off",
        "",
        "--- Last dictation ---",
        "At: 2026-03-03T10:00:00.000Z",
        "Transcription: 420 ms",
        "Post processing: 180 ms",
        "Total: 600 ms",
        "Model: whisper-large-v3-turbo",
        "Device: API • Groq",
        "Warnings: Slow upload; Retried once",
        "",
        "--- Input & output ---",
        "Microphone: USB Mic",
        "Dictation language: fr",
        "Translation: de",
        "Start on system startup: true",
        "",
        "--- Configuration warnings ---",
        "No model configured for Ollama post-processing.",
      ].join("\n"),
    );
  });

  it("fills the gaps of a fresh install with dashes and defaults and has no warnings section", () => {
    const summary = diagnosticsSummary(state(() => undefined), null);
    expect(diagnosticsReport(summary, NOW)).toBe(
      [
        "=== Lorvo Diagnostics ===",
        "Generated: 2026-03-04T05:06:07.089Z",
        "App version: unknown",
        "",
        "--- Transcription ---",
        "Mode: local",
        "Provider: —",
        "Model: tiny",
        "Device: cpu",
        "",
        "--- Post processing ---",
        "Mode: none",
        "Provider: —",
        "Model: —",
        "Screen context: on",
        "",
        "--- Last dictation ---",
        "At: —",
        "Transcription: —",
        "Post processing: —",
        "Total: —",
        "Model: —",
        "Device: —",
        "Warnings: none",
        "",
        "--- Input & output ---",
        "Microphone: system default",
        "Dictation language: —",
        "Translation: off",
        "Start on system startup: false",
      ].join("\n"),
    );
  });

  it("sums the last dictation's times with a missing one as zero, and says on without a target", () => {
    const summary = diagnosticsSummary(
      state((d) => {
        d.transcriptionById = { only: newTranscription({ id: "only", transcript: "x", createdAt: "2026-01-01T00:00:00Z", postprocessDurationMs: 75 }) };
        d.userPrefs = { ...defaultPreferences(), translationEnabled: true, translationTargetLanguage: null };
      }),
      "1",
    );
    const report = diagnosticsReport(summary, NOW);
    expect(report).toContain("\nTranscription: —\nPost processing: 75 ms\nTotal: 75 ms\n");
    expect(report).toContain("\nTranslation: on\n");
  });

  it("reports an api route without a key as a configuration warning and never carries key text", () => {
    const summary = diagnosticsSummary(
      state((d) => {
        d.apiKeyById = { k: apiKeyRecord("k", "openai", { keyFull: "sk-very-secret" }) };
        d.settings.aiTranscription.mode = "api";
        d.settings.aiPostProcessing = { mode: "api", selectedApiKeyId: "k" };
      }),
      "1",
    );
    const report = diagnosticsReport(summary, NOW);
    expect(summary.configurationWarnings).toEqual(["No API key configured for API transcription."]);
    expect(report.endsWith("--- Configuration warnings ---\nNo API key configured for API transcription.")).toBe(true);
    expect(report).not.toContain("sk-very-secret");
  });
});
