// The compiled-in catalogues: the same ids everywhere, every text a valid ICU
// message using the English text's arguments, English defaults for ids a
// catalogue lacks, and no id used in the sources that English does not hold.
import { afterEach, describe, expect, it, vi } from "vitest";
import { parse, TYPE, type MessageFormatElement } from "@formatjs/icu-messageformat-parser";
import { formatMessage, intlFor, LOCALES, messageId } from ".";
import { CATALOGUES } from "./messages";
import en from "./messages/en.json";
import partIds from "./fixtures/message-ids.json";
import addedIds from "./fixtures/added-message-ids.json";

const english: Record<string, string> = en;
const sortedIds = (catalogue: Record<string, string>) => Object.keys(catalogue).sort();

// Every argument a message refers to, plural and select branches included;
// a rich-text tag counts as "<name>" so a stray "<name>" placeholder shows up.
function argumentNames(elements: MessageFormatElement[], into = new Set<string>()): Set<string> {
  for (const element of elements) {
    switch (element.type) {
      case TYPE.literal:
      case TYPE.pound:
        break;
      case TYPE.plural:
      case TYPE.select:
        into.add(element.value);
        for (const option of Object.values(element.options)) argumentNames(option.value, into);
        break;
      case TYPE.tag:
        into.add(`<${element.value}>`);
        argumentNames(element.children, into);
        break;
      default:
        into.add(element.value);
    }
  }
  return into;
}

const sorted = (names: Set<string>) => [...names].sort();

describe("catalogue ids", () => {
  // The catalogue's ids, plus the texts added since (Linux wording, notices
  // of features that had none), each listed once.
  it("English holds exactly the catalogue's ids and the added ones", () => {
    expect(partIds).toHaveLength(537);
    expect(addedIds.filter((id) => partIds.includes(id))).toEqual([]);
    expect(sortedIds(english)).toEqual([...partIds, ...addedIds].sort());
  });

  it.each(LOCALES.filter((locale) => locale !== "en"))("%s holds exactly the English ids", (locale) => {
    expect(CATALOGUES[locale]).not.toBe(CATALOGUES.en);
    expect(sortedIds(CATALOGUES[locale])).toEqual(sortedIds(english));
  });
});

describe("catalogue messages", () => {
  it.each(LOCALES)("every %s message parses and uses the English arguments", (locale) => {
    const faults: string[] = [];
    for (const [id, text] of Object.entries(CATALOGUES[locale])) {
      try {
        const names = sorted(argumentNames(parse(text)));
        const expected = sorted(argumentNames(parse(english[id])));
        if (names.join() !== expected.join()) faults.push(`${id}: [${names}] instead of [${expected}]`);
      } catch (error) {
        faults.push(`${id}: ${(error as Error).message} in ${JSON.stringify(text)}`);
      }
    }
    expect(faults).toEqual([]);
  });

  it("translates most texts", () => {
    // A catalogue that is mostly English is a copy, not a translation.
    for (const locale of LOCALES.filter((l) => l !== "en")) {
      const same = Object.keys(english).filter((id) => CATALOGUES[locale][id] === english[id]);
      expect(same.length, locale).toBeLessThan(40);
    }
  });
});

describe("formatting", () => {
  afterEach(() => vi.restoreAllMocks());

  const preferLanguages = (languages: string[]) => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
    vi.spyOn(navigator, "language", "get").mockReturnValue(languages[0] ?? "");
  };

  it.each([
    ["en", 1, "1 transcription"],
    ["en", 0, "0 transcriptions"],
    ["en", 2, "2 transcriptions"],
    ["de", 1, "1 Transkription"],
    ["de", 0, "0 Transkriptionen"],
    ["ko", 3, "전사 3건"],
  ] as const)("%s with count %d reads %s", (locale, count, expected) => {
    const id = "count_count_plural_one_transcription_other_transcriptions";
    expect(intlFor(locale).formatMessage({ id, defaultMessage: english[id] }, { count })).toBe(expected);
  });

  it("formats in the language the system prefers", () => {
    preferLanguages(["pt-BR", "en-US"]);
    expect(formatMessage({ id: "home", defaultMessage: "Home" })).toBe("Início");
    expect(formatMessage({ id: "welcome_back_name", defaultMessage: "Welcome back, {name}" }, { name: "Ana" })).toBe(
      "Bem-vindo de volta, Ana",
    );
  });

  it("falls back to the English default for an id the catalogue lacks", () => {
    preferLanguages(["fr-FR"]);
    expect(formatMessage({ id: "not_in_any_catalogue", defaultMessage: "Saved {count} items" }, { count: 3 })).toBe(
      "Saved 3 items",
    );
  });
});

// Ids written in the sources next to their English default, in both orders:
// `id: "x", defaultMessage: …`, `id="x" defaultMessage=…` and the reverse.
const ID_THEN_DEFAULT = /\bid(?:\s*:\s*|=\{?\s*)["'`]([^"'`]+)["'`]\s*\}?\s*,?\s*defaultMessage\b/g;
const DEFAULT_THEN_ID = /\bdefaultMessage(?:\s*:\s*|=\{?\s*)(["'`])(?:\\.|(?!\1).)*\1\s*\}?\s*,?\s*id(?:\s*:\s*|=\{?\s*)["'`]([^"'`]+)["'`]/g;

function idsWithDefaults(source: string): string[] {
  const ids = [...source.matchAll(ID_THEN_DEFAULT)].map((m) => m[1]);
  return ids.concat([...source.matchAll(DEFAULT_THEN_ID)].map((m) => m[2]));
}

// Texts the views and notices name by their English alone, the id taken from
// the text: `<T en="…">` (unless it names its own id), `text("…")` and
// `label("…")`.
const ENGLISH_ONLY = /<T\s+en="((?:\\.|[^"\\])*)"(?![^>]*\bid=)|\b(?:text|label)\(\s*"((?:\\.|[^"\\])*)"/g;

function idsOfEnglishTexts(source: string): string[] {
  return [...source.matchAll(ENGLISH_ONLY)].map((m) => messageId(JSON.parse(`"${m[1] ?? m[2]}"`) as string));
}

const SOURCES = import.meta.glob(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

describe("ids used in the sources", () => {
  it.each([
    ['<Message id="home" defaultMessage="Home" />', ["home"]],
    ['formatMessage({ id: "save", defaultMessage: "Save" })', ["save"]],
    ['{\n  id: "add_count",\n  defaultMessage: "Add ({count})",\n}', ["add_count"]],
    ['{ defaultMessage: "Say \\"hi\\"", id: "say_hi" }', ["say_hi"]],
    ['<Box id="dashboard" />', []],
  ])("finds the ids in %j", (source, ids) => expect(idsWithDefaults(source)).toEqual(ids));

  it("are all in the English catalogue", () => {
    expect(Object.keys(SOURCES).length).toBeGreaterThan(10);
    const missing = Object.entries(SOURCES).flatMap(([file, source]) =>
      idsWithDefaults(source)
        .filter((id) => !(id in english))
        .map((id) => `${file}: ${id}`),
    );
    expect(missing).toEqual([]);
  });

  it.each([
    ['<T en="Show more" />', ["show_more"]],
    ['<T en={example} id={STYLE_EXAMPLE_IDS[style.id]} />', []],
    ['<T en="Default" id="default_style_example" />', []],
    ['showSnackbar(store, text("Copied successfully"))', ["copied_successfully"]],
    ['aria-label={label("Say \\"hi\\" to {name}", { name })}', ["say_hi_to_name"]],
    ['await response.text()', []],
  ])("finds the texts named by their English in %j", (source, ids) => expect(idsOfEnglishTexts(source)).toEqual(ids));

  it("has every text named by its English in the English catalogue", () => {
    const missing = Object.entries(SOURCES).flatMap(([file, source]) =>
      idsOfEnglishTexts(source)
        .filter((id) => !(id in english))
        .map((id) => `${file}: ${id}`),
    );
    expect(missing).toEqual([]);
  });
});
