// The overlay windows' catalogue module holds the current locale's catalogue
// and no other.
import { afterEach, describe, expect, it, vi } from "vitest";
import de from "./messages/de.json";
import en from "./messages/en.json";
import ptBR from "./messages/pt-BR.json";

function prefer(languages: string[]): void {
  Object.defineProperty(navigator, "languages", { value: languages, configurable: true });
  Object.defineProperty(navigator, "language", { value: languages[0], configurable: true });
}

afterEach(() => {
  delete (navigator as { languages?: unknown }).languages;
  delete (navigator as { language?: unknown }).language;
});

describe("the current locale's catalogue", () => {
  it.each([
    [["de-DE", "en-US"], "de", de],
    [["pt-BR"], "pt-BR", ptBR],
    [["xx-YY"], "en", en],
  ])("for %j holds %s alone", async (languages, locale, catalogue) => {
    prefer(languages);
    vi.resetModules();
    const { CATALOGUES } = await import("./current-catalogue");
    expect(Object.keys(CATALOGUES)).toEqual([locale]);
    expect(CATALOGUES[locale as keyof typeof CATALOGUES]).toEqual(catalogue);
  });
});
