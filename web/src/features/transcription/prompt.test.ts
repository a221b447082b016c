import { describe, expect, it } from "vitest";
import { createAppStore } from "../../state/store";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import { buildTranscriptionPrompt, collectGlossaryEntries, dropPromptEcho } from "./prompt";
import type { TermRecord } from "./sources";

function stateWithTerms(terms: Omit<TermRecord, "id">[], name = "") {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    terms.forEach((term, i) => {
      d.termById[`t${i}`] = { id: `t${i}`, ...term };
      d.dictionary.termIds.push(`t${i}`);
    });
    d.userById[LOCAL_USER_ID] = { ...defaultLocalUser(), name };
  });
  return store.getState();
}

const CREATED = "2026-01-01T00:00:00.000Z";
const word = (sourceValue: string) => ({ sourceValue, destinationValue: "", isReplacement: false, createdAt: CREATED });
const rule = (sourceValue: string, destinationValue: string) => ({ sourceValue, destinationValue, isReplacement: true, createdAt: CREATED });

describe("collectGlossaryEntries", () => {
  it("always ends with the product name, then the user's name", () => {
    expect(collectGlossaryEntries(stateWithTerms([], "  Ada Lovelace "))).toEqual({
      sources: ["Lorvo", "Ada Lovelace"],
      replacements: [],
    });
    expect(buildTranscriptionPrompt(collectGlossaryEntries(stateWithTerms([])))).toBe("Lorvo");
  });

  it("keeps the first spelling of a word and maps later duplicates to it", () => {
    const entries = collectGlossaryEntries(
      stateWithTerms([word("Kubernetes"), word("kubernetes"), rule("KUBERNETES", "k8s"), rule("kubernetes", "K8S"), word("lorvo")]),
    );
    expect(entries.sources).toEqual(["Kubernetes", "lorvo"]);
    expect(entries.replacements).toEqual([{ source: "Kubernetes", destination: "k8s" }]);
  });

  it("cleans NULs and whitespace and skips empty texts", () => {
    const entries = collectGlossaryEntries(stateWithTerms([word(" New\u0000 \n York "), word("   "), rule("btw", "   ")]));
    expect(entries.sources).toEqual(["New York", "btw", "Lorvo"]);
    expect(entries.replacements).toEqual([]);
    expect(buildTranscriptionPrompt(entries)).toBe("New York, btw, Lorvo");
  });
});

describe("dropPromptEcho", () => {
  it.each([
    ["an exact echo", "Lorvo, Ada", "Lorvo, Ada", ""],
    ["an echo in other case, spacing and edge punctuation", "  lorvo,   ADA. ", "Lorvo, Ada", ""],
    ["CJK punctuation at the edges", "。Lorvo, Ada！", "Lorvo, Ada", ""],
    ["a real transcript", "Ada wrote to Lorvo", "Lorvo, Ada", "Ada wrote to Lorvo"],
    ["no prompt", "Lorvo", "", "Lorvo"],
  ])("%s", (_name, transcript, prompt, expected) => {
    expect(dropPromptEcho(transcript, prompt)).toBe(expected);
  });
});
