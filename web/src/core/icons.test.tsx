import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import type { ComponentType } from "react";
import * as icons from "./icons";
import { DEFAULT_ICON_SIZE, type IconProps } from "./icons";

const ICONS = Object.entries(icons as Record<string, unknown>).filter(
  (entry): entry is [string, ComponentType<IconProps>] => typeof entry[1] === "function",
);

function svgOf(markup: string): SVGSVGElement {
  const host = document.createElement("div");
  host.innerHTML = markup;
  const svg = host.querySelector("svg");
  if (!svg || host.children.length !== 1) throw new Error(`not one svg: ${markup}`);
  return svg;
}

// Every colour the icon paints with, on the svg and on the shapes in it.
function paints(svg: SVGSVGElement): string[] {
  return [svg, ...svg.querySelectorAll("*")]
    .flatMap((element) => [element.getAttribute("fill"), element.getAttribute("stroke")])
    .filter((value): value is string => value !== null && value !== "none");
}

describe("icons", () => {
  it("are all listed", () => expect(ICONS.length).toBeGreaterThan(15));

  it.each(ICONS)("%s draws in the text colour at the size asked for", (_name, Icon) => {
    const svg = svgOf(renderToStaticMarkup(<Icon size={12} />));
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(["12", "12"]);
    expect(svg.querySelectorAll("path, rect, circle").length).toBeGreaterThan(0);
    expect(new Set(paints(svg))).toEqual(new Set(["currentColor"]));
    expect(svgOf(renderToStaticMarkup(<Icon />)).getAttribute("width")).toBe(String(DEFAULT_ICON_SIZE));
  });

  it.each(ICONS)("%s is hidden from assistive technologies unless it is named", (_name, Icon) => {
    const hidden = svgOf(renderToStaticMarkup(<Icon />));
    expect(hidden.getAttribute("aria-hidden")).toBe("true");
    expect(hidden.querySelector("title")).toBeNull();

    const named = svgOf(renderToStaticMarkup(<Icon label="Delete transcript" />));
    expect(named.getAttribute("aria-hidden")).toBeNull();
    expect(named.getAttribute("role")).toBe("img");
    expect(named.getAttribute("aria-label")).toBe("Delete transcript");
    expect(named.querySelector("title")?.textContent).toBe("Delete transcript");
  });
});
