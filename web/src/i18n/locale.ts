// The interface's locale follows the system language: the first preferred
// language that names one of the catalogues, exactly or by its language part.
// Message ids are derived once from the English text and never change.

export const LOCALES = ["en", "es", "fr", "de", "pt", "pt-BR", "it", "zh-TW", "zh-CN", "ko"] as const;
export type Locale = (typeof LOCALES)[number];
export const DEFAULT_LOCALE: Locale = "en";

const isLocale = (value: string): value is Locale => (LOCALES as readonly string[]).includes(value);

export function chooseLocale(preferred: readonly string[], primary?: string): Locale {
  const candidates = primary === undefined ? [...preferred] : [...preferred, primary];
  for (const candidate of candidates) {
    if (!candidate) continue;
    const tag = candidate.replaceAll("_", "-");
    if (isLocale(tag)) return tag;
    const language = tag.split("-")[0].toLowerCase();
    if (isLocale(language)) return language;
  }
  return DEFAULT_LOCALE;
}

export function browserLocale(): Locale {
  return chooseLocale(navigator.languages ?? [], navigator.language);
}

export function messageId(englishText: string): string {
  return englishText
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "")
    .slice(0, 60)
    .replace(/_+$/, "");
}
