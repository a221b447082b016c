// Which language a recording is transcribed in, and the code each speech
// service receives for it. The order is: the language of the action that
// started the recording, the user's primary language, the interface locale;
// "keyboard-layout" follows the current keyboard input source.
import { LOCAL_USER_ID } from "../../data/user";
import { browserLocale } from "../../i18n";
import type { AppState } from "../../state/store";
import { KEYBOARD_LAYOUT, isDictationLanguage } from "./table";
import { readKeyboardLanguage } from "./keyboard";

export class UnsupportedLanguageError extends Error {
  constructor(code: string) {
    super(`Unsupported dictation language: ${code}`);
    this.name = "UnsupportedLanguageError";
  }
}

// A code of the table, or its base part when only that is in the table
// ("de-CH" gives "de"); anything else is refused.
export function validateDictationLanguage(code: string): string {
  if (isDictationLanguage(code)) return code;
  const base = code.split("-")[0] ?? "";
  if (isDictationLanguage(base)) return base;
  throw new UnsupportedLanguageError(code);
}

// The code validateDictationLanguage gives, or null where it would refuse.
export function knownDictationLanguage(code: string): string | null {
  try {
    return validateDictationLanguage(code);
  } catch {
    return null;
  }
}

export function whisperLanguageCode(code: string): string {
  return code.split("-")[0] ?? code;
}

// The primary dictation language as the user set it, or the interface locale.
export function primaryDictationLanguage(state: AppState, locale: () => string = browserLocale): string {
  return state.userById[LOCAL_USER_ID]?.preferredLanguage || locale();
}

export interface ResolveOptions {
  keyboardLanguage?: () => Promise<string>;
  locale?: () => string;
}

export async function resolveDictationLanguage(state: AppState, options: ResolveOptions = {}): Promise<string> {
  let candidate = state.dictationLanguageOverride || primaryDictationLanguage(state, options.locale);
  if (candidate === KEYBOARD_LAYOUT) {
    try {
      candidate = await (options.keyboardLanguage ?? readKeyboardLanguage)();
    } catch (error) {
      console.error("Failed to get keyboard language:", error);
      candidate = "en";
    }
  }
  return validateDictationLanguage(candidate);
}

// The code a speech provider's request carries: "auto" means "let the
// service detect it", which the cloud services express by leaving the field
// out, so it becomes no code at all. Only the local helper takes "auto".
export function providerLanguageCode(language: string | null | undefined): string | null {
  if (!language) return null;
  const code = language.trim();
  if (!code || code === "auto") return null;
  return code;
}

const AZURE_LOCALES: Record<string, string> = {
  en: "en-US", es: "es-ES", fr: "fr-FR", de: "de-DE", it: "it-IT", pt: "pt-PT", ru: "ru-RU", ja: "ja-JP",
  ko: "ko-KR", zh: "zh-CN", ar: "ar-SA", nl: "nl-NL", sv: "sv-SE", tr: "tr-TR", pl: "pl-PL", ca: "ca-ES",
  id: "id-ID", hi: "hi-IN", fi: "fi-FI", vi: "vi-VN", he: "he-IL", uk: "uk-UA", el: "el-GR", ms: "ms-MY",
  cs: "cs-CZ", ro: "ro-RO", da: "da-DK", hu: "hu-HU", ta: "ta-IN", no: "nb-NO", th: "th-TH", ur: "ur-PK",
  hr: "hr-HR", bg: "bg-BG", lt: "lt-LT", sk: "sk-SK", sl: "sl-SI", et: "et-EE", lv: "lv-LV", fa: "fa-IR",
  sr: "sr-RS", bn: "bn-IN", af: "af-ZA", hy: "hy-AM", az: "az-AZ", eu: "eu-ES", bs: "bs-BA", gl: "gl-ES",
  gu: "gu-IN", is: "is-IS", kk: "kk-KZ", kn: "kn-IN", km: "km-KH", lo: "lo-LA", mk: "mk-MK", ml: "ml-IN",
  mr: "mr-IN", mn: "mn-MN", ne: "ne-NP", ps: "ps-AF", si: "si-LK", sw: "sw-KE", te: "te-IN", uz: "uz-UZ",
  cy: "cy-GB", am: "am-ET", ka: "ka-GE", my: "my-MM", so: "so-SO", sq: "sq-AL",
};

// A recognition locale of the Azure speech service.
export function azureLocaleFor(code: string | null | undefined): string {
  const trimmed = (code ?? "").trim();
  if (!trimmed) return "en-US";
  if (trimmed.includes("-")) {
    if (/^[a-z]{2,3}-[A-Z]{2}$/.test(trimmed)) return trimmed;
    return AZURE_LOCALES[trimmed.split("-")[0] ?? ""] ?? "en-US";
  }
  return AZURE_LOCALES[trimmed] ?? "en-US";
}
