import { afterEach, describe, expect, it, vi } from "vitest";
import { LOCALES } from "../../i18n";
import { toolLabel } from "./tool-label";
import { TOOL_CATALOGUE, toolCatalogue } from "./tools";

const TOOLS = Object.fromEntries(toolCatalogue(true).map((tool) => [tool.id, tool]));

function preferLanguage(language: string) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue([language]);
  vi.spyOn(navigator, "language", "get").mockReturnValue(language);
}

afterEach(() => vi.restoreAllMocks());

describe("tool labels", () => {
  it.each([
    ["en-US", TOOLS, "get_accessibility_info", "Read screen context"],
    ["de-DE", TOOLS, "run_terminal_command", "Terminalbefehl ausführen"],
    ["ko-KR", TOOLS, "paste", "텍스트 붙여넣기"],
    // A tool the catalogue no longer holds, or one without a description.
    ["de-DE", TOOLS, "open_browser", "open_browser"],
    ["en-US", { custom: { id: "custom", description: "" } }, "custom", "custom"],
    // A description the interface has no text for is shown as it is.
    ["fr-FR", { custom: { id: "custom", description: "Book a meeting" } }, "custom", "Book a meeting"],
  ])("in %s the tools of %j name %s as %j", (language, tools, name, shown) => {
    preferLanguage(language);
    expect(toolLabel(tools, name)).toBe(shown);
  });

  it.each(LOCALES.filter((locale) => locale !== "en"))("every tool is named in %s", (locale) => {
    preferLanguage(locale);
    const untranslated = TOOL_CATALOGUE.filter((tool) => toolLabel(TOOLS, tool.id) === tool.description);
    expect(untranslated.map((tool) => tool.id)).toEqual([]);
  });
});
