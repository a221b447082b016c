// Screen readers announce a window by its page's title: both pages carry
// the product's name, and no catalogue text names another product.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { CATALOGUES } from "../i18n/messages";
import { PRODUCT_NAME } from "../features/transcription/prompt";

const title = (html: string) => /<title>([^<]*)<\/title>/.exec(html)?.[1] ?? null;

describe("the product's name", () => {
  it.each(["index.html", "overlay.html"])("is the title of %s", (file) => {
    // Tests run from the web folder, where the pages are.
    const html = readFileSync(join(process.cwd(), file), "utf8");
    expect(title(html)).toBe(PRODUCT_NAME);
  });

  it("is the only one the catalogues name", () => {
    for (const [locale, catalogue] of Object.entries(CATALOGUES))
      expect(Object.values(catalogue).filter((text) => /razuva/i.test(text)), locale).toEqual([]);
  });
});
