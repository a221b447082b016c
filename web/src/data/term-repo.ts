// The dictionary: terms are plain glossary words or replacement rules from a
// source to a destination. The native side deletes softly and lists live
// terms only, so the interface never sees a deleted one.
import { invoke } from "../bridge";
import { flag, isoFromMillis, millisFromIso, rawList, textOr, type Raw } from "./convert";

export interface Term {
  id: string;
  createdAt: string;
  sourceValue: string;
  destinationValue: string;
  isReplacement: boolean;
}

export function termFromReply(raw: Raw): Term {
  return {
    id: textOr(raw.id, ""),
    createdAt: isoFromMillis(raw.createdAt),
    sourceValue: textOr(raw.sourceValue, ""),
    destinationValue: textOr(raw.destinationValue, ""),
    isReplacement: flag(raw.isReplacement, false),
  };
}

export function termToWritten(term: Term): Raw {
  return {
    id: term.id,
    createdAt: millisFromIso(term.createdAt, "createdAt"),
    createdByUserId: "",
    sourceValue: term.sourceValue,
    destinationValue: term.destinationValue,
    isReplacement: term.isReplacement,
    isDeleted: false,
  };
}

export const termRepository = {
  async listTerms(): Promise<Term[]> {
    return rawList(await invoke("term_list")).map(termFromReply);
  },
  async createTerm(term: Term): Promise<Term> {
    return termFromReply(await invoke<Raw>("term_create", { term: termToWritten(term) }));
  },
  async updateTerm(term: Term): Promise<Term> {
    return termFromReply(await invoke<Raw>("term_update", { term: termToWritten(term) }));
  },
  async deleteTerm(id: string): Promise<void> {
    await invoke("term_delete", { id });
  },
};
