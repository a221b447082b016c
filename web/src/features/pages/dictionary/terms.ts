// The dictionary page's decisions and writes. Every change is shown at once
// and put back when its native call fails: an added term disappears again,
// an edit returns to its previous values, a deleted term comes back at its
// place in the list.
import { showSnackbar } from "../../../core/snackbar";
import { failureText } from "../../llm-keys/failure";
import { termRepository, type Term } from "../../../data/term-repo";
import type { AppStore } from "../../../state/store";

export type TermRepository = Pick<typeof termRepository, "createTerm" | "updateTerm" | "deleteTerm">;

let repository: TermRepository = termRepository;

export function setPagesTermRepository(next: TermRepository | null): void {
  repository = next ?? termRepository;
}

// The non-empty trimmed lines of the spelling field, one term each.
export function spellingLines(value: string): string[] {
  return value
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export interface TermDraft {
  isReplacement: boolean;
  source: string;
  destination: string;
  spellings: string;
}

// The terms a filled-in add dialog makes, or none while it is incomplete.
export function draftTerms(draft: TermDraft): { sourceValue: string; destinationValue: string; isReplacement: boolean }[] {
  if (draft.isReplacement) {
    const source = draft.source.trim();
    const destination = draft.destination.trim();
    if (!source || !destination) return [];
    return [{ sourceValue: source, destinationValue: destination, isReplacement: true }];
  }
  return spellingLines(draft.spellings).map((line) => ({ sourceValue: line, destinationValue: "", isReplacement: false }));
}

// Whether an edited row is saved when a field is left: both values are
// required (a spelling has no destination) and one of them changed.
export function editToSave(term: Term, source: string, destination: string): Term | null {
  const nextSource = source.trim();
  const nextDestination = term.isReplacement ? destination.trim() : term.destinationValue;
  if (!nextSource || (term.isReplacement && !nextDestination)) return null;
  if (nextSource === term.sourceValue && nextDestination === term.destinationValue) return null;
  return { ...term, sourceValue: nextSource, destinationValue: nextDestination };
}

export function splitTerms(termIds: string[], byId: Record<string, Term>): { spellings: Term[]; replacements: Term[] } {
  const terms = termIds.map((id) => byId[id]).filter((term): term is Term => term !== undefined);
  return { spellings: terms.filter((t) => !t.isReplacement), replacements: terms.filter((t) => t.isReplacement) };
}

export async function addTerm(
  store: AppStore,
  fields: { sourceValue: string; destinationValue: string; isReplacement: boolean },
  now = new Date(),
): Promise<boolean> {
  const term: Term = { id: crypto.randomUUID(), createdAt: now.toISOString(), ...fields };
  store.setState((draft) => {
    draft.termById[term.id] = term;
    draft.dictionary.termIds = [term.id, ...draft.dictionary.termIds];
  });
  try {
    const saved = await repository.createTerm(term);
    store.setState((draft) => {
      delete draft.termById[term.id];
      draft.termById[saved.id] = saved;
      draft.dictionary.termIds = draft.dictionary.termIds.map((id) => (id === term.id ? saved.id : id));
    });
    return true;
  } catch (error) {
    store.setState((draft) => {
      delete draft.termById[term.id];
      draft.dictionary.termIds = draft.dictionary.termIds.filter((id) => id !== term.id);
    });
    showSnackbar(store, failureText(error), { mode: "error" });
    return false;
  }
}

// Several terms one after another in their order, so the last ends up first.
export async function addTerms(store: AppStore, terms: Parameters<typeof addTerm>[1][]): Promise<number> {
  let added = 0;
  for (const fields of terms) if (await addTerm(store, fields)) added += 1;
  return added;
}

export async function saveTermEdit(store: AppStore, next: Term): Promise<boolean> {
  const previous = store.getState().termById[next.id];
  store.setState((draft) => void (draft.termById[next.id] = next));
  try {
    const saved = await repository.updateTerm(next);
    store.setState((draft) => void (draft.termById[saved.id] = saved));
    return true;
  } catch (error) {
    store.setState((draft) => {
      if (previous) draft.termById[next.id] = previous;
    });
    showSnackbar(store, failureText(error), { mode: "error" });
    return false;
  }
}

export async function removeTerm(store: AppStore, id: string): Promise<boolean> {
  const state = store.getState();
  const previous = state.termById[id];
  const order = state.dictionary.termIds;
  store.setState((draft) => {
    delete draft.termById[id];
    draft.dictionary.termIds = draft.dictionary.termIds.filter((other) => other !== id);
  });
  try {
    await repository.deleteTerm(id);
    return true;
  } catch (error) {
    store.setState((draft) => {
      if (previous) draft.termById[id] = previous;
      draft.dictionary.termIds = [...order];
    });
    showSnackbar(store, failureText(error), { mode: "error" });
    return false;
  }
}
