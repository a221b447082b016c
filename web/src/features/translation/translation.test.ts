import { describe, expect, it } from "vitest";
import { withFakeTransport } from "../../test/harness";
import type { GenerateTextRequest, LanguageModelClient } from "../llm";
import { NO_MODEL_WARNING, toggledTranslationOverride, translateTranscript, translationTarget, type TranslationDeps } from "./translation";

withFakeTransport();

const prefs = (translationEnabled: boolean, translationTargetLanguage: string | null) => ({
  translationEnabled,
  translationTargetLanguage,
});

describe("translation target in force", () => {
  it.each([
    ["off preferences", null, prefs(false, "de"), null],
    ["enabled with a target", null, prefs(true, "de"), "de"],
    ["regional target kept", null, prefs(true, "pt-BR"), "pt-BR"],
    ["regional variant not in the table falls back to its base", null, prefs(true, "de-CH"), "de"],
    ["unknown target ignored", null, prefs(true, "xx"), null],
    ["stored off", null, prefs(true, "off"), null],
    ["suspended by the pill", "off", prefs(true, "de"), null],
    ["no preferences", null, null, null],
  ])("%s", (_name, override, userPrefs, expected) => {
    expect(translationTarget({ translationTargetOverride: override, userPrefs })).toBe(expected);
  });

  it("the pill switch suspends and restores, never turns translation on", () => {
    expect(toggledTranslationOverride({ translationTargetOverride: null, userPrefs: prefs(true, "fr") })).toBe("off");
    expect(toggledTranslationOverride({ translationTargetOverride: "off", userPrefs: prefs(true, "fr") })).toBeNull();
    expect(toggledTranslationOverride({ translationTargetOverride: null, userPrefs: prefs(false, "fr") })).toBeNull();
  });
});

function clientAnswering(text: string, seen: GenerateTextRequest[]): LanguageModelClient {
  return {
    async generateText(request) {
      seen.push(request);
      return { text, metadata: { postProcessingMode: "api", inferenceDevice: "API • Test" } };
    },
    streamChat: () => {
      throw new Error("unused");
    },
  };
}

function deps(client: LanguageModelClient | null): TranslationDeps {
  return {
    resolveClient: () => ({ client, apiKeyId: null, warnings: client ? [] : ["No API key configured for API post-processing."] }),
    glossary: () => ({ sources: ["Razuva"], replacements: [] }),
    now: () => 0,
  };
}

describe("translateTranscript", () => {
  it("returns blank text unchanged without a request", async () => {
    const seen: GenerateTextRequest[] = [];
    expect(await translateTranscript({ text: "  ", targetLanguage: "de" }, deps(clientAnswering("x", seen)))).toEqual({
      transcript: "  ",
      warnings: [],
      durationMs: null,
    });
    expect(seen).toHaveLength(0);
  });

  it("skips with a warning when no model is configured", async () => {
    const result = await translateTranscript({ text: " hi ", targetLanguage: "de" }, deps(null));
    expect(result).toEqual({
      transcript: " hi ",
      warnings: ["No API key configured for API post-processing.", NO_MODEL_WARNING],
      durationMs: null,
    });
  });

  it.each([
    ['{"processedTranscription":" Hallo "}', "Hallo", []],
    ['{"processedTranscription":""}', "hi", []],
    ['{"processedTranscription":3}', "hi", ["Translation response validation failed: processedTranscription: expected a string, received number"]],
    ["Hallo!", "hi", ["Failed to parse translation response: "]],
  ])("reads the reply %j", async (reply, transcript, warnings) => {
    const seen: GenerateTextRequest[] = [];
    const result = await translateTranscript({ text: " hi ", targetLanguage: "de", sourceLanguage: "en" }, deps(clientAnswering(reply, seen)));
    expect(seen[0]).toMatchObject({ systemCacheable: true, jsonResponse: { name: "transcription_translation" } });
    expect(seen[0].prompt).toContain("<text>\nhi\n</text>");
    expect(result.transcript).toBe(transcript);
    expect(result.warnings.length).toBe(warnings.length);
    result.warnings.forEach((warning, i) => expect(warning.startsWith(warnings[i])).toBe(true));
    expect(result.durationMs).toBe(0);
  });
});
