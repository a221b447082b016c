import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { renderWithStore, typeInto } from "../../../test/harness";
import { createAppStore, type AppStore } from "../../../state/store";
import type { Term } from "../../../data/term-repo";
import { addTerms, draftTerms, editToSave, removeTerm, saveTermEdit, spellingLines } from "./terms";
import { DictionaryPage } from "./DictionaryPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const term = (id: string, fields: Partial<Term> = {}): Term => ({
  id,
  createdAt: "2026-01-01T00:00:00.000Z",
  sourceValue: "teh",
  destinationValue: "the",
  isReplacement: true,
  ...fields,
});

let transport: FakeTransport;
const roots: Root[] = [];
beforeEach(() => {
  transport = new FakeTransport();
  transport.replies.set("term_create", (args: { term: Record<string, unknown> }) => args.term);
  transport.replies.set("term_update", (args: { term: Record<string, unknown> }) => args.term);
  transport.replies.set("term_delete", () => null);
  transport.replies.set("term_list", () => []);
  setTransport(transport);
});
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  setTransport(null);
  document.body.innerHTML = "";
});

describe("dictionary decisions", () => {
  it.each([
    ["Alpha\nBeta", ["Alpha", "Beta"]],
    ["  Alpha  \r\n\n   \nBeta\n", ["Alpha", "Beta"]],
    ["   ", []],
  ])("spelling lines of %j", (value, lines) => expect(spellingLines(value)).toEqual(lines));

  it.each([
    [{ isReplacement: true, source: " brb ", destination: " be right back ", spellings: "x" }, [{ sourceValue: "brb", destinationValue: "be right back", isReplacement: true }]],
    [{ isReplacement: true, source: "brb", destination: "  ", spellings: "" }, []],
    [{ isReplacement: false, source: "ignored", destination: "", spellings: "Lorvo\nAT-SPI" }, [
      { sourceValue: "Lorvo", destinationValue: "", isReplacement: false },
      { sourceValue: "AT-SPI", destinationValue: "", isReplacement: false },
    ]],
  ])("draft %j makes %j", (draft, terms) => expect(draftTerms(draft)).toEqual(terms));

  it.each([
    ["unchanged after trimming", term("a"), " teh ", "the", null],
    ["empty source", term("a"), "  ", "the", null],
    ["empty destination of a replacement", term("a"), "teh", " ", null],
    ["changed destination", term("a"), "teh", "then", { ...term("a"), destinationValue: "then" }],
    ["a spelling keeps its empty destination", term("s", { isReplacement: false, destinationValue: "" }), "Lorvo", "", { ...term("s", { isReplacement: false, destinationValue: "" }), sourceValue: "Lorvo" }],
  ])("edit: %s", (_name, before, source, destination, expected) => {
    expect(editToSave(before, source, destination)).toEqual(expected);
  });
});

describe("dictionary writes", () => {
  it("adding Alpha then Beta creates two terms with Beta first", async () => {
    const store = createAppStore({ persists: false });
    await addTerms(store, draftTerms({ isReplacement: false, source: "", destination: "", spellings: "Alpha\nBeta" }));
    const { termIds } = store.getState().dictionary;
    expect(termIds.map((id) => store.getState().termById[id].sourceValue)).toEqual(["Beta", "Alpha"]);
    expect(transport.callsTo("term_create").map((a) => a.term.sourceValue)).toEqual(["Alpha", "Beta"]);
  });

  it("a failed add, edit or delete puts the list back and shows the error", async () => {
    const store: AppStore = createAppStore({ persists: false });
    store.setState((d) => {
      d.termById = { a: term("a"), b: term("b", { sourceValue: "b" }) };
      d.dictionary.termIds = ["a", "b"];
    });
    const fail = () => {
      throw "database is locked";
    };
    transport.replies.set("term_create", fail);
    transport.replies.set("term_update", fail);
    transport.replies.set("term_delete", fail);
    await addTerms(store, [{ sourceValue: "x", destinationValue: "", isReplacement: false }]);
    await saveTermEdit(store, { ...term("a"), destinationValue: "then" });
    await removeTerm(store, "a");
    const state = store.getState();
    expect(state.dictionary.termIds).toEqual(["a", "b"]);
    expect(Object.keys(state.termById).sort()).toEqual(["a", "b"]);
    expect(state.termById.a.destinationValue).toBe("the");
    expect(state.snackbarMessage).toBe("Lorvo could not read or save its data. Try again; if it keeps failing, restart Lorvo.");
    expect(state.snackbarCounter).toBe(3);
  });
});

async function render() {
  const store = createAppStore({ persists: false });
  const { host, root } = await renderWithStore(
    <DictionaryPage />,
    store,
  );
  roots.push(root);
  return { host, store };
}

describe("dictionary page", () => {
  it("lists the stored terms by kind and adds several spellings from the dialog", async () => {
    transport.replies.set("term_list", () => [
      { id: "r", createdAt: 2000, sourceValue: "brb", destinationValue: "be right back", isReplacement: true },
      { id: "s", createdAt: 1000, sourceValue: "Lorvo", destinationValue: "", isReplacement: false },
    ]);
    const { host } = await render();
    expect(host.querySelector("[data-section=spellings] [data-term-id=s]")).not.toBeNull();
    expect(host.querySelector("[data-section=replacements] [data-term-id=r]")).not.toBeNull();

    await act(async () => (host.querySelector("[data-action=add-spellings]") as HTMLElement).click());
    const field = document.querySelector("[data-field=new-spellings]") as HTMLTextAreaElement;
    await act(async () => typeInto(field, "Alpha\nBeta"));
    const add = document.querySelector("[data-action=add-terms]") as HTMLButtonElement;
    expect(add.textContent).toBe("Add (2)");
    await act(async () => add.click());
    expect(transport.callsTo("term_create").map((a) => a.term.sourceValue)).toEqual(["Alpha", "Beta"]);
    const shown = [...host.querySelectorAll("[data-section=spellings] [data-field=source]")].map((i) => (i as HTMLInputElement).value);
    expect(shown).toEqual(["Beta", "Alpha", "Lorvo"]);
  });

  it("shows the empty texts and saves an edit when the field is left", async () => {
    const { host, store } = await render();
    expect(host.textContent).toContain("Nothing here yet. Start with the names");
    await act(async () => {
      store.setState((d) => {
        d.termById.r = term("r");
        d.dictionary.termIds = ["r"];
      });
    });
    const destination = host.querySelector("[data-term-id=r] [data-field=destination]") as HTMLInputElement;
    await act(async () => typeInto(destination, "then"));
    await act(async () => {
      destination.focus();
      destination.blur();
    });
    expect(transport.callsTo("term_update")[0].term).toMatchObject({ id: "r", destinationValue: "then" });
  });
});
