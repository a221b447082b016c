// Outside providers' API keys as the interface sees them: the list and every
// write reply carry the full key, which the interface needs for its own
// provider calls. The key is stored protected on the native side; it never
// goes into a log line from here.
import { invoke } from "../bridge";
import { isoFromMillis, jsonObjectText, optionalFlag, rawList, text, textOr, type Raw } from "./convert";

export type OpenRouterConfig = Record<string, unknown>;

export interface ApiKey {
  id: string;
  name: string;
  provider: string;
  createdAt: string;
  keySuffix: string | null;
  keyFull: string | null;
  transcriptionModel: string | null;
  postProcessingModel: string | null;
  openRouterConfig: OpenRouterConfig | null;
  baseUrl: string | null;
  azureRegion: string | null;
  includeV1Path: boolean | null;
}

export interface ApiKeyCreateRequest {
  id: string;
  name: string;
  provider: string;
  key: string;
  baseUrl?: string | null;
  azureRegion?: string | null;
  includeV1Path?: boolean | null;
}

// A field left out (or undefined) keeps the stored value. `openRouterConfig`
// null clears the stored configuration.
export interface ApiKeyUpdateRequest {
  id: string;
  name?: string;
  key?: string;
  transcriptionModel?: string;
  postProcessingModel?: string;
  openRouterConfig?: OpenRouterConfig | null;
  baseUrl?: string;
  azureRegion?: string;
  includeV1Path?: boolean;
}

export function apiKeyFromReply(raw: Raw): ApiKey {
  return {
    id: textOr(raw.id, ""),
    name: textOr(raw.name, ""),
    provider: textOr(raw.provider, ""),
    createdAt: isoFromMillis(raw.createdAt),
    keySuffix: text(raw.keySuffix),
    keyFull: text(raw.keyFull),
    transcriptionModel: text(raw.transcriptionModel),
    postProcessingModel: text(raw.postProcessingModel),
    openRouterConfig: jsonObjectText(raw.openRouterConfig),
    baseUrl: text(raw.baseUrl),
    azureRegion: text(raw.azureRegion),
    includeV1Path: optionalFlag(raw.includeV1Path),
  };
}

export function createRequestToWritten(request: ApiKeyCreateRequest): Raw {
  return {
    id: request.id,
    name: request.name,
    provider: request.provider,
    key: request.key,
    baseUrl: request.baseUrl ?? null,
    azureRegion: request.azureRegion ?? null,
    includeV1Path: request.includeV1Path ?? null,
  };
}

// The native update treats a missing and a null field alike (keep), so a
// configuration is cleared by storing the empty text, which reads back as
// none.
export function updateRequestToWritten(request: ApiKeyUpdateRequest): Raw {
  const written: Raw = { id: request.id };
  const keep = ["name", "key", "transcriptionModel", "postProcessingModel", "baseUrl", "azureRegion", "includeV1Path"] as const;
  for (const field of keep) {
    if (request[field] !== undefined && request[field] !== null) written[field] = request[field];
  }
  if (request.openRouterConfig === null) written.openRouterConfig = "";
  else if (request.openRouterConfig !== undefined) written.openRouterConfig = JSON.stringify(request.openRouterConfig);
  return written;
}

export const apiKeyRepository = {
  async listApiKeys(): Promise<ApiKey[]> {
    return rawList(await invoke("api_key_list")).map(apiKeyFromReply);
  },
  async createApiKey(request: ApiKeyCreateRequest): Promise<ApiKey> {
    return apiKeyFromReply(await invoke<Raw>("api_key_create", { apiKey: createRequestToWritten(request) }));
  },
  async updateApiKey(request: ApiKeyUpdateRequest): Promise<ApiKey> {
    return apiKeyFromReply(await invoke<Raw>("api_key_update", { request: updateRequestToWritten(request) }));
  },
  async deleteApiKey(id: string): Promise<void> {
    await invoke("api_key_delete", { id });
  },
};
