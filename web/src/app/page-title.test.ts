// Screen readers announce a window by its page's title: both pages carry
// the product's name, and no catalogue text names another product.
import { describe, expect, it } from "vitest";
import { CATALOGUES } from "../i18n/messages";
import { PRODUCT_NAME } from "../features/transcription/prompt";

// The pages beside web/src, as the build reads them.
const PAGES = import.meta.glob(["../../index.html", "../../overlay.html"], { query: "?raw", import: "default", eager: true }) as Record<
  string,
  string
>;

const title = (html: string) => /<title>([^<]*)<\/title>/.exec(html)?.[1] ?? null;

describe("the product's name", () => {
  it.each(["index.html", "overlay.html"])("is the title of %s", (file) => {
    const html = PAGES[`../../${file}`] ?? "";
    expect(title(html)).toBe(PRODUCT_NAME);
  });

  it("is the only one the catalogues name", () => {
    for (const [locale, catalogue] of Object.entries(CATALOGUES))
      expect(Object.values(catalogue).filter((text) => /razuva/i.test(text)), locale).toEqual([]);
  });
});
