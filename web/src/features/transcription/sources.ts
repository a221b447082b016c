// The records this feature reads from the window store: the API keys and the
// dictionary terms that the data layer loads. Only the fields used here are
// named, so the feature works with whatever else those records carry.
import { LOCAL_USER_ID } from "../../data/user";
import type { AppState } from "../../state/store";

export interface ApiKeyRecord {
  id: string;
  name?: string | null;
  provider?: string | null;
  keyFull?: string | null;
  transcriptionModel?: string | null;
  baseUrl?: string | null;
  azureRegion?: string | null;
  includeV1Path?: boolean | null;
}

export interface TermRecord {
  id: string;
  sourceValue: string;
  destinationValue: string;
  isReplacement: boolean;
  createdAt?: string;
}

interface DataSlices {
  apiKeyById: Record<string, ApiKeyRecord>;
  termById: Record<string, TermRecord>;
  dictionary: { termIds: string[] };
}

type WithData = AppState & Partial<DataSlices>;

export function apiKeyById(state: AppState, id: string | null | undefined): ApiKeyRecord | undefined {
  if (!id) return undefined;
  return (state as WithData).apiKeyById?.[id];
}

// The dictionary in its list order (newest first): the page's order when the
// data layer has one, else the records sorted by creation time.
export function dictionaryTerms(state: AppState): TermRecord[] {
  const data = state as WithData;
  const byId = data.termById ?? {};
  const ids = data.dictionary?.termIds;
  if (ids) return ids.map((id) => byId[id]).filter((term): term is TermRecord => term !== undefined);
  return Object.values(byId).sort((a, b) => (b.createdAt ?? "").localeCompare(a.createdAt ?? ""));
}

export function userName(state: AppState): string {
  return state.userById[LOCAL_USER_ID]?.name ?? "";
}
