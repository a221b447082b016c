// Texts that send the user somewhere name the place with the labels the
// screen shows there, in every locale: the navigation entry, the section,
// the settings row, the button.
import { afterEach, describe, expect, it, vi } from "vitest";
import { intlFor, LOCALES, type Locale } from "../i18n";
import { PLACE, placeName } from "../i18n/places";
import { NAVIGATION } from "./navigation";
import { describeFailure } from "../features/llm-keys/failure";
import { warningSentence } from "../features/pages/history/warnings";

afterEach(() => vi.restoreAllMocks());

const inLocale = (locale: Locale) => {
  vi.spyOn(navigator, "languages", "get").mockReturnValue([locale]);
  vi.spyOn(navigator, "language", "get").mockReturnValue(locale);
  const intl = intlFor(locale);
  return (...steps: (typeof PLACE)[keyof typeof PLACE][]) => placeName(steps, (d) => intl.formatMessage(d));
};

describe("places named in texts", () => {
  it("are the navigation's own entries", () => {
    for (const place of [PLACE.transcription, PLACE.tone, PLACE.settings]) {
      const entry = NAVIGATION.find((e) => e.labelId === place.id);
      expect(entry?.label, place.id).toBe(place.defaultMessage);
    }
  });

  const missingHelper = Object.assign(new Error("no cpu transcription helper"), { name: "HelperMissingError" });
  it.each(LOCALES)("in %s use the labels of the places they name", (locale) => {
    const place = inLocale(locale);
    const speech = place(PLACE.transcription, PLACE.speechToText);
    expect(describeFailure(missingHelper).text).toContain(speech);
    expect(describeFailure(new Error("something odd")).text).toContain(place(PLACE.settings, PLACE.diagnostics));
    expect(warningSentence("No API key configured for API transcription.").text).toContain(speech);
    expect(warningSentence("No API key configured for API post-processing.").text).toContain(place(PLACE.transcription, PLACE.rewriting));
    // Each step is the locale's own label, not the English one.
    if (locale !== "en") expect(speech).not.toContain("Speech to text");
  });

  it.each([
    ["de", "Transkription › Spracherkennung"],
    ["zh-CN", "转写 › 语音转文字"],
  ] as const)("the %s toast of a missing helper says %s", (locale, shown) => {
    inLocale(locale);
    expect(describeFailure(missingHelper).text).toContain(shown);
  });
});
