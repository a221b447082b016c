import { afterEach, describe, expect, it, vi } from "vitest";
import { createAppStore } from "../../state/store";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import { DICTATION_LANGUAGE_CODES, languagePickerCodes } from "./table";
import {
  azureLocaleFor,
  providerLanguageCode,
  resolveDictationLanguage,
  validateDictationLanguage,
  whisperLanguageCode,
} from "./resolve";

function stateWith(preferredLanguage: string | null, override: string | null = null) {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), preferredLanguage };
    d.dictationLanguageOverride = override;
  });
  return store.getState();
}

describe("the language table", () => {
  it("holds 106 distinct codes, auto first, and the picker puts the keyboard layout before them", () => {
    expect(DICTATION_LANGUAGE_CODES).toHaveLength(106);
    expect(new Set(DICTATION_LANGUAGE_CODES).size).toBe(106);
    expect(DICTATION_LANGUAGE_CODES[0]).toBe("auto");
    expect(languagePickerCodes().slice(0, 3)).toEqual(["keyboard-layout", "auto", "en"]);
  });
});

describe("validateDictationLanguage", () => {
  it.each([
    ["pt-BR", "pt-BR"],
    ["de-CH", "de"],
    ["auto", "auto"],
    ["yue", "yue"],
  ])("%s gives %s", (code, expected) => expect(validateDictationLanguage(code)).toBe(expected));

  it.each(["xx", "keyboard-layout", ""])("refuses %j", (code) => {
    expect(() => validateDictationLanguage(code)).toThrow(`Unsupported dictation language: ${code}`);
  });
});

describe("codes for the services", () => {
  it.each([
    ["zh-TW", "zh", "zh-TW", "zh-CN"],
    ["auto", "auto", "en-US", "en-US"],
    ["no", "no", "nb-NO", "nb-NO"],
    ["pt-BR", "pt", "pt-BR", "pt-PT"],
    ["haw", "haw", "en-US", "en-US"],
  ])("%s: whisper %s, Azure streaming %s, Azure batch %s", (code, whisper, azureWhole, azureBatch) => {
    expect(whisperLanguageCode(code)).toBe(whisper);
    expect(azureLocaleFor(code)).toBe(azureWhole);
    expect(azureLocaleFor(whisperLanguageCode(code))).toBe(azureBatch);
  });

  it.each([
    ["", "en-US"],
    ["   ", "en-US"],
    ["de-at", "de-DE"],
    ["sr-Latn", "sr-RS"],
  ])("Azure locale of %j is %s", (code, expected) => expect(azureLocaleFor(code)).toBe(expected));

  it.each([
    ["auto", null],
    ["", null],
    [null, null],
    [" de ", "de"],
  ])("a provider request carries %j as %j", (code, expected) => expect(providerLanguageCode(code)).toBe(expected));
});

describe("resolveDictationLanguage", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["the override wins", stateWith("fr", "de"), "de"],
    ["the primary language without override", stateWith("fr"), "fr"],
    ["the interface locale without either", stateWith(null), "it"],
    ["a regional primary stays whole", stateWith("zh-TW"), "zh-TW"],
  ])("%s", async (_name, state, expected) => {
    expect(await resolveDictationLanguage(state, { locale: () => "it" })).toBe(expected);
  });

  it.each([
    ["de-CH", "de"],
    ["pt-BR", "pt-BR"],
  ])("follows a keyboard source reporting %s as %s", async (reported, expected) => {
    const keyboardLanguage = vi.fn(async () => reported);
    expect(await resolveDictationLanguage(stateWith("keyboard-layout"), { keyboardLanguage })).toBe(expected);
    expect(keyboardLanguage).toHaveBeenCalledOnce();
  });

  it("uses English when the keyboard language cannot be read", async () => {
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => undefined);
    const keyboardLanguage = async () => Promise.reject("Failed to get keyboard input source");
    expect(await resolveDictationLanguage(stateWith("keyboard-layout"), { keyboardLanguage })).toBe("en");
    expect(console).toHaveBeenCalledWith("Failed to get keyboard language:", "Failed to get keyboard input source");
  });

  it("rejects a stored language that is not in the table", async () => {
    await expect(resolveDictationLanguage(stateWith("klingon"))).rejects.toThrow("Unsupported dictation language: klingon");
  });
});
