// The agent API router of the main window. The native endpoint checks the
// caller's token and hands each accepted request over as
// "agent_api_request"; the router answers it from the window's own state and
// changes keys and settings through the same store operations as the
// settings screens, so the window shows every change at once. The answer
// goes back through `agent_api_respond`, which the native side turns into
// the HTTP response.
import { invoke, logger } from "../../bridge";
import { errorText, showSnackbar } from "../../core/snackbar";
import { apiKeyRepository, type ApiKey, type ApiKeyUpdateRequest } from "../../data/api-key-repo";
import { loadApiKeys } from "../../state/initial-load";
import { MESSAGES } from "../../data/messages";
import type { AppStore } from "../../state/store";
import { newKeyId, saveKeyEdit, setPostProcessingKey, setPostProcessingMode } from "../llm-keys/keys";
import {
  setTranscriptionApiKey,
  setTranscriptionDevice,
  setTranscriptionMode,
  setTranscriptionModelSize,
} from "../transcription/settings";
import { RouterError, oneOf, optionalBaseUrl, optionalString, parseBody, requiredString, type Body } from "./members";
import { stateDocument } from "./state-document";
import { API_KEY_PROVIDERS } from "../llm/models";


export const TRANSCRIPTION_MODES = ["local", "api", "cloud"] as const;
export const POST_PROCESSING_MODES = ["none", "api", "cloud"] as const;

const KEY_PATH_PREFIX = "/v1/api-keys/";

export interface AgentApiRequestPayload {
  id: string;
  method: string;
  path: string;
  body?: string | null;
}

export interface AgentApiAnswer {
  status: number;
  body: unknown;
}

// Control characters of a caller's method or path are shown escaped, so a
// request cannot forge or split log lines.
function printable(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

export class AgentApiRouter {
  constructor(private readonly store: AppStore) {}

  // Answers one request and hands the answer to the native side.
  async handle(payload: AgentApiRequestPayload): Promise<void> {
    if (typeof payload?.id !== "string" || !payload.id) {
      logger.warning("[agent-api] request without an id ignored");
      return;
    }
    const method = typeof payload.method === "string" ? payload.method : "";
    const path = typeof payload.path === "string" ? payload.path : "";
    const answer = await this.answer({ ...payload, method, path });
    logger.info(`[agent-api] ${printable(method)} ${printable(path)} -> ${answer.status}`);
    try {
      await invoke("agent_api_respond", { id: payload.id, status: answer.status, body: JSON.stringify(answer.body) });
    } catch (error) {
      logger.warning(`[agent-api] Failed to answer request ${payload.id}: ${errorText(error)}`);
    }
  }

  // The status and body of one request; every failure becomes {"error": ...}.
  async answer(request: AgentApiRequestPayload): Promise<AgentApiAnswer> {
    try {
      const body = parseBody(request.body);
      await this.ensureKeysLoaded();
      return await this.route(request.method, request.path, body);
    } catch (error) {
      const status = error instanceof RouterError ? error.status : 500;
      return { status, body: { error: errorText(error) } };
    }
  }

  private route(method: string, path: string, body: Body): Promise<AgentApiAnswer> {
    if (method === "GET" && path === "/v1/state") return Promise.resolve(this.ok(200));
    if (method === "POST" && path === "/v1/api-keys") return this.createKey(body);
    if (method === "PATCH" && path.startsWith(KEY_PATH_PREFIX)) {
      const segment = path.slice(KEY_PATH_PREFIX.length);
      if (segment && !segment.includes("/")) return this.updateKey(segment, body);
    }
    if (method === "PUT" && path === "/v1/transcription") return this.putTranscription(body);
    if (method === "PUT" && path === "/v1/post-processing") return this.putPostProcessing(body);
    throw new RouterError(404, `no route ${method} ${path}`);
  }

  private ok(status: number): AgentApiAnswer {
    return { status, body: stateDocument(this.store.getState()) };
  }

  // The keys must be known before a request names one. A load already under
  // way is waited for too: answering while it runs would report no keys and
  // refuse a key that exists. A failed load answers 500 (in English, like
  // every answer) instead of a state without keys.
  private async ensureKeysLoaded(): Promise<void> {
    const status = this.store.getState().settings.apiKeysStatus;
    if (status === "loading") await this.keyLoadSettled();
    else if (status !== "success") await loadApiKeys(this.store);
    if (this.store.getState().settings.apiKeysStatus !== "success") throw new Error(MESSAGES.loadApiKeys.defaultMessage);
  }

  private keyLoadSettled(): Promise<void> {
    return new Promise((resolve) => {
      const unsubscribe = this.store.subscribe((state) => {
        if (state.settings.apiKeysStatus === "loading") return;
        unsubscribe();
        resolve();
      });
    });
  }

  private storedKey(id: string): ApiKey {
    const key = this.store.getState().apiKeyById[id];
    if (!key || !this.store.getState().settings.apiKeys.includes(id)) throw new RouterError(404, `no API key ${id}`);
    return key;
  }

  private async createKey(body: Body): Promise<AgentApiAnswer> {
    const provider = oneOf(body, "provider", API_KEY_PROVIDERS);
    const name = requiredString(body, "name").trim();
    const key = requiredString(body, "key").trim();
    const baseUrl = optionalBaseUrl(body);
    // Checked before the key is made, so a bad model member leaves nothing
    // behind.
    const transcriptionModel = optionalString(body, "transcriptionModel");
    const postProcessingModel = optionalString(body, "postProcessingModel");

    const created = await this.storeNewKey({ id: newKeyId(), name, provider, key, baseUrl: baseUrl ?? null });
    if (transcriptionModel || postProcessingModel)
      await saveKeyEdit(this.store, created.id, { id: created.id, transcriptionModel, postProcessingModel });
    return this.ok(201);
  }

  // The settings' create operation without the selection the key form adds:
  // the key is stored and put first in the list; a failure is shown.
  private async storeNewKey(request: Parameters<typeof apiKeyRepository.createApiKey>[0]): Promise<ApiKey> {
    try {
      const key = await apiKeyRepository.createApiKey(request);
      this.store.setState((draft) => {
        draft.apiKeyById[key.id] = key;
        draft.settings.apiKeys = [key.id, ...draft.settings.apiKeys.filter((id) => id !== key.id)];
      });
      return key;
    } catch (error) {
      logger.error(`Failed to create API key: ${errorText(error)}`);
      showSnackbar(this.store, errorText(error), { mode: "error" });
      throw error;
    }
  }

  private async updateKey(segment: string, body: Body): Promise<AgentApiAnswer> {
    let id: string;
    try {
      id = decodeURIComponent(segment);
    } catch {
      throw new RouterError(404, `no API key ${segment}`);
    }
    this.storedKey(id);
    const request: ApiKeyUpdateRequest = { id };
    const name = optionalString(body, "name");
    const key = optionalString(body, "key");
    // An empty name or key would blank the stored one.
    if (name !== undefined && !name.trim()) throw new RouterError(400, "name must not be empty");
    if (key !== undefined && !key.trim()) throw new RouterError(400, "key must not be empty");
    if (name !== undefined) request.name = name.trim();
    if (key !== undefined) request.key = key.trim();
    const transcriptionModel = optionalString(body, "transcriptionModel");
    const postProcessingModel = optionalString(body, "postProcessingModel");
    if (transcriptionModel !== undefined) request.transcriptionModel = transcriptionModel;
    if (postProcessingModel !== undefined) request.postProcessingModel = postProcessingModel;
    await saveKeyEdit(this.store, id, request);
    return this.ok(200);
  }

  private async putTranscription(body: Body): Promise<AgentApiAnswer> {
    const mode = oneOf(body, "mode", TRANSCRIPTION_MODES);
    const apiKeyId = optionalString(body, "apiKeyId");
    const device = optionalString(body, "device");
    const modelSize = optionalString(body, "modelSize");
    if (mode === "api") this.requireKey(apiKeyId);

    if (mode === "api") await setTranscriptionApiKey(this.store, apiKeyId!);
    if (device) await setTranscriptionDevice(this.store, device);
    if (modelSize) await setTranscriptionModelSize(this.store, modelSize);
    await setTranscriptionMode(this.store, mode);
    return this.ok(200);
  }

  private async putPostProcessing(body: Body): Promise<AgentApiAnswer> {
    const mode = oneOf(body, "mode", POST_PROCESSING_MODES);
    const apiKeyId = optionalString(body, "apiKeyId");
    if (mode === "api") this.requireKey(apiKeyId);

    // These setters show their failure (in the window's language) and answer
    // false; the caller gets the text in English.
    const failed = () => new Error(MESSAGES.savePreferences.defaultMessage);
    if (mode === "api" && !(await setPostProcessingKey(this.store, apiKeyId!))) throw failed();
    if (!(await setPostProcessingMode(this.store, mode as "none" | "api"))) throw failed();
    return this.ok(200);
  }

  private requireKey(apiKeyId: string | undefined): void {
    if (!apiKeyId) throw new RouterError(400, "apiKeyId is required for mode api");
    this.storedKey(apiKeyId);
  }
}
