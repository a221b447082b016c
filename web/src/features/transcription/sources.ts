// The records this feature reads from the window store: the API keys and the
// dictionary terms that the data layer loads.
import { LOCAL_USER_ID } from "../../data/user";
import type { ApiKey } from "../../data/api-key-repo";
import type { Term } from "../../data/term-repo";
import type { AppState } from "../../state/store";

export type ApiKeyRecord = Pick<ApiKey, "id"> & Partial<Omit<ApiKey, "id">>;
export type TermRecord = Term;

export function apiKeyById(state: AppState, id: string | null | undefined): ApiKeyRecord | undefined {
  if (!id) return undefined;
  return state.apiKeyById[id];
}

// The stored keys, newest first.
export function storedApiKeys(state: AppState): ApiKeyRecord[] {
  const ids = state.settings.apiKeys;
  if (ids.length > 0) return ids.map((id) => state.apiKeyById[id]).filter((key): key is ApiKey => key !== undefined);
  return Object.values(state.apiKeyById).sort((a, b) => b.createdAt.localeCompare(a.createdAt));
}

// The dictionary in its list order (newest first).
export function dictionaryTerms(state: AppState): TermRecord[] {
  const ids = state.dictionary.termIds;
  if (ids.length > 0) return ids.map((id) => state.termById[id]).filter((term): term is Term => term !== undefined);
  return Object.values(state.termById).sort((a, b) => b.createdAt.localeCompare(a.createdAt));
}

export function userName(state: AppState): string {
  return state.userById[LOCAL_USER_ID]?.name ?? "";
}
