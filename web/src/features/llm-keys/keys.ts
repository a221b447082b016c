// The decisions of the key settings: which keys post-processing lists and
// selects, the post-processing mode and key setters, and the new and edit
// forms with what they store. Views call these; nothing here renders.
import { logger } from "../../bridge";
import { failureText } from "./failure";
import { errorText, showSnackbar } from "../../core/snackbar";
import type { AppState, AppStore } from "../../state/store";
import { apiKeyRepository, type ApiKey, type ApiKeyCreateRequest, type ApiKeyUpdateRequest } from "../../data/api-key-repo";
import { updatePreferences } from "../../state/user-sync";
import { formatMessage } from "../../i18n";
import { OLLAMA_DEFAULT_BASE, OPENAI_COMPATIBLE_DEFAULT_BASE, SPEECH_ONLY_PROVIDERS } from "../llm/models";
import { M } from "./messages";
import { TRANSCRIPTION_PROVIDERS } from "../transcription/picker";
import { setTranscriptionApiKey } from "../transcription/settings";

export const SUBSCRIPTION_KEY_TEXT = "__snhtnq_mihum__";

// The providers of the new-key form, in the order it offers them.
export const FORM_PROVIDERS: { id: string; label: string }[] = [
  { id: "groq", label: "Groq" },
  { id: "openai", label: "OpenAI" },
  { id: "gemini", label: "Gemini" },
  { id: "openrouter", label: "OpenRouter" },
  { id: "ollama", label: "Ollama" },
  { id: "openai-compatible", label: "OpenAI Compatible" },
  { id: "deepseek", label: "DeepSeek" },
  { id: "claude", label: "Claude" },
  { id: "claude-oauth", label: "Claude (Subscription)" },
  { id: "azure", label: "Azure OpenAI" },
];

// What a key is added for: the dialog of each feature offers that feature's
// providers and chooses the new key for that feature alone.
export type KeyPurpose = "post-processing" | "transcription";

export const TRANSCRIPTION_FORM_PROVIDERS: { id: string; label: string }[] = TRANSCRIPTION_PROVIDERS.map((provider) => ({
  id: provider.provider,
  label: provider.label,
}));

export function formProviders(purpose: KeyPurpose): { id: string; label: string }[] {
  return purpose === "transcription" ? TRANSCRIPTION_FORM_PROVIDERS : FORM_PROVIDERS;
}

// A provider's display name, for every place that shows a key's provider.
export function providerLabel(provider: string | null | undefined): string {
  const id = provider ?? "groq";
  return (
    FORM_PROVIDERS.find((p) => p.id === id)?.label ??
    TRANSCRIPTION_PROVIDERS.find((p) => p.provider === id)?.label ??
    id
  );
}

const SPEECH_ONLY = new Set<string>(SPEECH_ONLY_PROVIDERS);

export interface KeyListState {
  apiKeyById: Record<string, ApiKey>;
  settings: { apiKeys: string[] };
}

export function postProcessingKeys(state: KeyListState): ApiKey[] {
  return state.settings.apiKeys
    .map((id) => state.apiKeyById[id])
    .filter((key): key is ApiKey => Boolean(key))
    .filter((key) => !SPEECH_ONLY.has(key.provider))
    .filter((key) => key.provider !== "azure" || Boolean(key.baseUrl?.trim()));
}

// The key to select when the list shows keys but none of them is selected.
export function keyToSelect(state: Pick<AppState, "apiKeyById" | "settings">): string | null {
  const listed = postProcessingKeys(state);
  if (listed.length === 0) return null;
  const selected = state.settings.aiPostProcessing.selectedApiKeyId;
  return listed.some((key) => key.id === selected) ? null : listed[0].id;
}

async function savePreferencesQuietly(store: AppStore, change: Parameters<typeof updatePreferences>[1]): Promise<boolean> {
  try {
    await updatePreferences(store, change, formatMessage(M.savePreferences));
    return true;
  } catch {
    return false; // logged and shown by the save path
  }
}

type RouteSlice = "aiPostProcessing" | "agentMode";

// Writes the slice at once, then saves the preferences; a failed save puts
// the slice back as it was.
async function setRoute(
  store: AppStore,
  slice: RouteSlice,
  write: (route: AppState["settings"][RouteSlice]) => void,
  change: Parameters<typeof updatePreferences>[1],
): Promise<boolean> {
  const previous = store.getState().settings[slice];
  store.setState((draft) => write(draft.settings[slice]));
  const saved = await savePreferencesQuietly(store, change);
  if (!saved) store.setState((draft) => void (draft.settings[slice] = previous as never));
  return saved;
}

export function setPostProcessingMode(store: AppStore, mode: "none" | "api"): Promise<boolean> {
  return setRoute(store, "aiPostProcessing", (route) => void (route.mode = mode), (prefs) => void (prefs.postProcessingMode = mode));
}

export function setPostProcessingKey(store: AppStore, id: string | null): Promise<boolean> {
  return setRoute(
    store,
    "aiPostProcessing",
    (route) => void (route.selectedApiKeyId = id),
    (prefs) => void (prefs.postProcessingApiKeyId = id),
  );
}

export function setAgentKey(store: AppStore, id: string | null): Promise<boolean> {
  return setRoute(store, "agentMode", (route) => void (route.selectedApiKeyId = id), (prefs) => void (prefs.agentModeApiKeyId = id));
}

export interface KeyForm {
  name: string;
  provider: string;
  key: string;
  baseUrl: string;
  includeV1Path: boolean;
  // An Azure speech key's region; an Azure OpenAI key names its endpoint instead.
  azureRegion: string;
}

export function emptyKeyForm(): KeyForm {
  return { name: "", provider: "groq", key: "", baseUrl: "", includeV1Path: true, azureRegion: "" };
}

// An Azure key added for speech to text is a Speech resource's key, which
// lives in a region; one for post-processing is an Azure OpenAI key, which
// lives at its resource's endpoint.
export const isAzureSpeech = (form: Pick<KeyForm, "provider">, purpose: KeyPurpose) =>
  form.provider === "azure" && purpose === "transcription";
const isAzureOpenAI = (form: Pick<KeyForm, "provider">, purpose: KeyPurpose) =>
  form.provider === "azure" && purpose !== "transcription";

export const isServerProvider = (provider: string) =>
  provider === "ollama" || provider === "openai-compatible" || provider === "speaches";
const needsKeyText = (provider: string) => !isServerProvider(provider) && provider !== "claude-oauth";

export type FormProblem = "name" | "key" | "endpoint" | "region" | null;

// What keeps the form from saving; an edit may leave the key empty to keep it.
export function formProblem(form: KeyForm, editing: boolean, purpose: KeyPurpose = "post-processing"): FormProblem {
  if (!form.name.trim()) return "name";
  if (isAzureOpenAI(form, purpose) && !form.baseUrl.trim()) return "endpoint";
  if (isAzureSpeech(form, purpose) && !form.azureRegion.trim()) return "region";
  if (!editing && needsKeyText(form.provider) && !form.key.trim()) return "key";
  return null;
}

// Whether "Test" has a key to send: a keyed provider needs one typed or
// stored; servers and the subscription test without one.
export function canTestKey(form: KeyForm, stored: ApiKey | null): boolean {
  return !needsKeyText(form.provider) || Boolean(keyForTest(form, stored).keyFull);
}

// Which fields the form cannot save without.
export function requiredFields(
  form: KeyForm,
  editing: boolean,
  purpose: KeyPurpose = "post-processing",
): { name: true; endpoint: boolean; region: boolean; key: boolean } {
  return {
    name: true,
    endpoint: isAzureOpenAI(form, purpose),
    region: isAzureSpeech(form, purpose),
    key: !editing && needsKeyText(form.provider),
  };
}

export function newKeyId(now = Date.now(), random = Math.random): string {
  return `${now}-${random().toString(36).slice(2, 10)}`;
}

// A server base left empty stores that server's own default: Ollama's port
// for Ollama, the OpenAI-compatible default for those servers.
export function storedBaseUrl(form: KeyForm, purpose: KeyPurpose = "post-processing"): string | null {
  const base = form.baseUrl.trim();
  if (isAzureSpeech(form, purpose)) return base || null;
  if (form.provider === "ollama") return base || OLLAMA_DEFAULT_BASE;
  if (form.provider === "openai-compatible") return base || OPENAI_COMPATIBLE_DEFAULT_BASE;
  if (form.provider === "azure") return base;
  if (form.provider === "speaches") return base || null;
  return null;
}

export function createRequest(form: KeyForm, id = newKeyId(), purpose: KeyPurpose = "post-processing"): ApiKeyCreateRequest {
  return {
    id,
    name: form.name.trim(),
    provider: form.provider,
    key: form.provider === "claude-oauth" ? SUBSCRIPTION_KEY_TEXT : form.key.trim(),
    baseUrl: storedBaseUrl(form, purpose),
    azureRegion: isAzureSpeech(form, purpose) ? form.azureRegion.trim() : null,
    includeV1Path: form.provider === "openai-compatible" ? form.includeV1Path : null,
  };
}

export function updateRequest(id: string, form: KeyForm, purpose: KeyPurpose = "post-processing"): ApiKeyUpdateRequest {
  const request: ApiKeyUpdateRequest = { id, name: form.name.trim() };
  if (form.key.trim() && form.provider !== "claude-oauth") request.key = form.key.trim();
  const base = storedBaseUrl(form, purpose);
  if (base !== null) request.baseUrl = base;
  if (isAzureSpeech(form, purpose)) request.azureRegion = form.azureRegion.trim();
  if (form.provider === "openai-compatible") request.includeV1Path = form.includeV1Path;
  return request;
}

export function formOf(key: ApiKey): KeyForm {
  return {
    name: key.name,
    provider: key.provider,
    key: "",
    baseUrl: key.baseUrl ?? "",
    includeV1Path: key.includeV1Path !== false,
    azureRegion: key.azureRegion ?? "",
  };
}

// The key as the connection test sees unsaved form values: an empty key
// field stands for the stored key.
export function keyForTest(form: KeyForm, stored: ApiKey | null) {
  return {
    provider: form.provider,
    keyFull: form.key.trim() || stored?.keyFull || (form.provider === "claude-oauth" ? SUBSCRIPTION_KEY_TEXT : null),
    baseUrl: isServerProvider(form.provider) || form.provider === "azure" ? form.baseUrl.trim() || null : null,
    includeV1Path: form.includeV1Path,
    azureRegion: form.azureRegion.trim() || null,
    postProcessingModel: stored?.postProcessingModel ?? null,
  };
}

function putKey(store: AppStore, key: ApiKey): void {
  store.setState((draft) => {
    draft.apiKeyById[key.id] = key;
    if (!draft.settings.apiKeys.includes(key.id)) draft.settings.apiKeys.unshift(key.id);
  });
}

// What adding a key for `purpose` chooses. Speech to text takes the key it
// was added for. Post-processing takes it only while it has no usable key of
// its own, so a working choice (with its model) is never replaced unasked;
// no other feature's choice changes.
export type AddedKeyChoice = { chosenFor: KeyPurpose } | { keptFor: "post-processing"; current: ApiKey };

export function choiceAfterAdd(state: Pick<AppState, "apiKeyById" | "settings">, purpose: KeyPurpose): AddedKeyChoice {
  if (purpose === "transcription") return { chosenFor: "transcription" };
  const selected = state.settings.aiPostProcessing.selectedApiKeyId;
  const current = postProcessingKeys(state).find((key) => key.id === selected);
  return current ? { keptFor: "post-processing", current } : { chosenFor: "post-processing" };
}

export function addedKeyNotice(key: ApiKey, choice: AddedKeyChoice): string {
  if ("keptFor" in choice) return formatMessage(M.keyAddedKept, { name: key.name, current: choice.current.name });
  return formatMessage(choice.chosenFor === "transcription" ? M.keyAddedForSpeech : M.keyAddedForRewriting, { name: key.name });
}

// Saves a new key, chooses it as choiceAfterAdd says and tells what was
// chosen; the repository's failure is shown and rethrown so the form stays
// open.
export async function saveNewKey(store: AppStore, form: KeyForm, purpose: KeyPurpose = "post-processing"): Promise<ApiKey> {
  try {
    const choice = choiceAfterAdd(store.getState(), purpose);
    const key = await apiKeyRepository.createApiKey(createRequest(form, newKeyId(), purpose));
    putKey(store, key);
    if ("chosenFor" in choice) {
      if (choice.chosenFor === "transcription") await setTranscriptionApiKey(store, key.id).catch(() => undefined);
      else await setPostProcessingKey(store, key.id);
    }
    showSnackbar(store, addedKeyNotice(key, choice), { mode: "success" });
    return key;
  } catch (error) {
    logger.error(`Failed to create API key: ${errorText(error)}`);
    showSnackbar(store, failureText(error), { mode: "error" });
    throw error;
  }
}

export async function saveKeyEdit(
  store: AppStore,
  id: string,
  change: ApiKeyUpdateRequest | KeyForm,
  purpose: KeyPurpose = "post-processing",
): Promise<ApiKey> {
  const request = "provider" in change ? updateRequest(id, change, purpose) : change;
  try {
    const key = await apiKeyRepository.updateApiKey(request);
    putKey(store, key);
    return key;
  } catch (error) {
    logger.error(`Failed to update API key: ${errorText(error)}`);
    showSnackbar(store, failureText(error), { mode: "error" });
    throw error;
  }
}

export function saveKeyModel(store: AppStore, id: string, model: string): Promise<ApiKey> {
  return saveKeyEdit(store, id, { id, postProcessingModel: model });
}

export function saveOpenRouterConfig(store: AppStore, id: string, config: Record<string, unknown>): Promise<ApiKey> {
  return saveKeyEdit(store, id, { id, openRouterConfig: config });
}

// Deleting a key a slice uses clears that slice's key and resets its mode.
export async function deleteKey(store: AppStore, id: string): Promise<boolean> {
  try {
    await apiKeyRepository.deleteApiKey(id);
  } catch (error) {
    logger.error(`Failed to delete API key: ${errorText(error)}`);
    showSnackbar(store, failureText(error), { mode: "error" });
    return false;
  }
  const before = store.getState().settings;
  const postProcessing = before.aiPostProcessing.selectedApiKeyId === id;
  const transcription = before.aiTranscription.selectedApiKeyId === id;
  store.setState((draft) => {
    delete draft.apiKeyById[id];
    draft.settings.apiKeys = draft.settings.apiKeys.filter((keyId) => keyId !== id);
    if (postProcessing) draft.settings.aiPostProcessing = { mode: "none", selectedApiKeyId: null };
    if (transcription) {
      draft.settings.aiTranscription.selectedApiKeyId = null;
      draft.settings.aiTranscription.mode = "local";
    }
  });
  if (postProcessing || transcription)
    await savePreferencesQuietly(store, (prefs) => {
      if (postProcessing) {
        prefs.postProcessingApiKeyId = null;
        prefs.postProcessingMode = "none";
      }
      if (transcription) {
        prefs.transcriptionApiKeyId = null;
        prefs.transcriptionMode = "local";
      }
    });
  showSnackbar(store, formatMessage(M.keyDeleted), { mode: "success" });
  return true;
}
