// Screen readers announce a window by its page's title: both pages carry
// the product's name, and no catalogue text names another product.
import indexPage from "../../index.html?raw";
import overlayPage from "../../overlay.html?raw";
import { describe, expect, it } from "vitest";
import { CATALOGUES } from "../i18n/messages";
import { PRODUCT_NAME } from "../features/transcription/prompt";

const title = (html: string) => /<title>([^<]*)<\/title>/.exec(html)?.[1] ?? null;

describe("the product's name", () => {
  it.each([
    ["index.html", indexPage],
    ["overlay.html", overlayPage],
  ])("is the title of %s", (_file, html) => {
    expect(title(html)).toBe(PRODUCT_NAME);
  });

  it("is the only one the catalogues name", () => {
    for (const [locale, catalogue] of Object.entries(CATALOGUES))
      expect(Object.values(catalogue).filter((text) => /razuva/i.test(text)), locale).toEqual([]);
  });
});
