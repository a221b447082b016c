// The state document every successful agent API reply carries: the
// transcription and post-processing settings and the stored keys, newest
// first, in a fixed member order. The key text never leaves the window; the
// suffix the settings show is all a caller learns of it.
import type { AppState } from "../../state/store";

export interface AgentApiKeyEntry {
  id: string;
  name: string;
  provider: string;
  keySuffix: string | null;
  transcriptionModel: string | null;
  postProcessingModel: string | null;
  baseUrl: string | null;
}

export interface StateDocument {
  transcription: { mode: string; apiKeyId: string | null; device: string; modelSize: string };
  postProcessing: { mode: string; apiKeyId: string | null };
  apiKeys: AgentApiKeyEntry[];
}

type DocumentSource = Pick<AppState, "apiKeyById"> & {
  settings: Pick<AppState["settings"], "aiTranscription" | "aiPostProcessing" | "apiKeys">;
};

export function stateDocument(state: DocumentSource): StateDocument {
  const transcription = state.settings.aiTranscription;
  const postProcessing = state.settings.aiPostProcessing;
  const apiKeys: AgentApiKeyEntry[] = [];
  for (const id of state.settings.apiKeys) {
    const key = state.apiKeyById[id];
    if (!key) continue;
    apiKeys.push({
      id: key.id,
      name: key.name,
      provider: key.provider,
      keySuffix: key.keySuffix ?? null,
      transcriptionModel: key.transcriptionModel ?? null,
      postProcessingModel: key.postProcessingModel ?? null,
      baseUrl: key.baseUrl ?? null,
    });
  }
  return {
    transcription: {
      mode: transcription.mode,
      apiKeyId: transcription.selectedApiKeyId ?? null,
      device: transcription.device,
      modelSize: transcription.modelSize,
    },
    postProcessing: { mode: postProcessing.mode, apiKeyId: postProcessing.selectedApiKeyId ?? null },
    apiKeys,
  };
}
