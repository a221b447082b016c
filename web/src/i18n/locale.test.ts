import { describe, expect, it } from "vitest";
import { chooseLocale, messageId } from "./locale";

describe("locale choice", () => {
  it.each([
    [["pt-BR", "en-US"], undefined, "pt-BR"],
    [["pt_BR"], undefined, "pt-BR"],
    [["pt-br"], undefined, "pt"],
    [["zh-Hant-TW", "fr-CA"], undefined, "fr"],
    [["nl-NL"], undefined, "en"],
    [["", "nl"], "ko-KR", "ko"],
    [["ZH-cn"], undefined, "en"],
    [[], undefined, "en"],
    // Tags the native side derives from the system locale.
    [["de-DE"], undefined, "de"],
    [["zh-TW", "en-US"], undefined, "zh-TW"],
    [["zh-CN"], undefined, "zh-CN"],
    [["zh"], undefined, "en"],
    [["pt-PT"], undefined, "pt"],
    [["es-419"], undefined, "es"],
    [["sr-RS", "it-IT"], undefined, "it"],
    [[], "ko-KR", "ko"],
  ])("%j then %s chooses %s", (preferred, primary, expected) =>
    expect(chooseLocale(preferred, primary)).toBe(expected),
  );
});

describe("message id", () => {
  it.each([
    ["404 - page not found", "404_page_not_found"],
    ["Return home", "return_home"],
    ["  ...Hello, World!  ", "hello_world"],
    [
      "A tone is one instruction, sent to the model along with your transcript.",
      "a_tone_is_one_instruction_sent_to_the_model_along_with_your",
    ],
  ])("%j has the id %s", (text, id) => expect(messageId(text)).toBe(id));
});
