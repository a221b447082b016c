import { describe, expect, it } from "vitest";
import system from "./golden/system.txt?raw";
import polished from "./golden/style_polished.txt?raw";
import prefixEn from "./golden/prefix_en.txt?raw";
import prefixZh from "./golden/prefix_de_to_zh_named.txt?raw";
import prefixJa from "./golden/prefix_ja.txt?raw";
import prefixKo from "./golden/prefix_ko.txt?raw";
import prefixAuto from "./golden/prefix_auto.txt?raw";
import suffixPlain from "./golden/suffix_plain.txt?raw";
import suffixContext from "./golden/suffix_context.txt?raw";
import suffixUnknownCursor from "./golden/suffix_field_unknown_cursor.txt?raw";
import translationSystemDe from "./golden/translation_system_en_to_de.txt?raw";
import translationSystemFr from "./golden/translation_system_to_fr.txt?raw";
import translationPrompt from "./golden/translation_prompt_glossary.txt?raw";
import { buildGlossaryBlock, buildPostProcessingPrompt, buildPostProcessingSystemPrompt, type PromptContext } from "./prompts";
import { buildTranslationPrompt } from "../translation/translation";

const razuvaOnly = { sources: ["Razuva"], replacements: [] };

function context(change: Partial<PromptContext>): PromptContext {
  return {
    rawTranscript: "so um send the report to Ada period",
    dictationLanguage: "en",
    translateToLanguage: null,
    userName: "",
    styleInstructions: polished,
    glossary: razuvaOnly,
    screenContext: null,
    textFieldContent: null,
    cursorPosition: null,
    ...change,
  };
}

describe("post-processing prompt texts match the golden files byte for byte", () => {
  it("system text", () => {
    expect(buildPostProcessingSystemPrompt()).toBe(system);
  });

  it.each([
    ["English dictation", context({}), prefixEn],
    ["regional code names its base language", context({ dictationLanguage: "en-GB" }), prefixEn],
    ["Japanese punctuation and examples", context({ dictationLanguage: "ja" }), prefixJa],
    ["Korean punctuation with the English examples", context({ dictationLanguage: "ko" }), prefixKo],
    ["auto-detected language is not translated", context({ dictationLanguage: "auto" }), prefixAuto],
    [
      "translation into Chinese with a speaker name and a replacement",
      context({
        dictationLanguage: "de",
        translateToLanguage: "zh-TW",
        userName: "  Ada Lovelace ",
        glossary: {
          sources: ["Kubernetes", "teh", "Razuva", "Ada Lovelace"],
          replacements: [{ source: "teh", destination: "the" }],
        },
      }),
      prefixZh,
    ],
  ])("prefix: %s", (_name, ctx, golden) => {
    expect(buildPostProcessingPrompt(ctx).prefix).toBe(golden);
  });

  it.each([
    ["without context", context({}), suffixPlain],
    [
      "with screen and field context",
      context({
        rawTranscript: "the build is broken again",
        screenContext: "Build failed\npassword: [REDACTED]",
        textFieldContent: "Dear team,",
        cursorPosition: 10,
      }),
      suffixContext,
    ],
    [
      "field context without a cursor",
      context({ rawTranscript: "hello", textFieldContent: "Dear team,", cursorPosition: null }),
      suffixUnknownCursor,
    ],
  ])("suffix: %s", (_name, ctx, golden) => {
    expect(buildPostProcessingPrompt(ctx).suffix).toBe(golden);
  });

  it("glossary block is empty without entries", () => {
    expect(buildGlossaryBlock({ sources: [], replacements: [] })).toBe("");
  });
});

describe("translation prompt texts match the golden files byte for byte", () => {
  it("system text with a source language", () => {
    const built = buildTranslationPrompt({ text: " x ", targetLanguage: "de", sourceLanguage: "en", glossary: razuvaOnly });
    expect(built.system).toBe(translationSystemDe);
  });

  it("system text without a source language", () => {
    const built = buildTranslationPrompt({ text: "x", targetLanguage: "fr-CA", sourceLanguage: null, glossary: razuvaOnly });
    expect(built.system).toBe(translationSystemFr);
  });

  it("prompt keeps dictated braces and trims the text", () => {
    const built = buildTranslationPrompt({ text: "  Guten Morgen {name} ", targetLanguage: "de", glossary: razuvaOnly });
    expect(built.prompt).toBe(translationPrompt);
  });
});
