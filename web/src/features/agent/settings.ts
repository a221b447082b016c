// The agent-mode settings as the dialog changes them: the model route
// (saved in the preferences, put back when the save fails), the agent's key
// and the two device-local switches.
import { formatMessage } from "../../i18n";
import { updatePreferences } from "../../state/user-sync";
import type { AppState, AppStore } from "../../state/store";
import { postProcessingKeys, setAgentKey } from "../llm-keys/keys";

const SAVE_FAILED = { id: "failed_to_save_ai_preferences_please_try_again", defaultMessage: "Failed to save AI preferences. Please try again." };

export async function setAgentMode(store: AppStore, mode: "api" | "none"): Promise<void> {
  store.setState((draft) => void (draft.settings.agentMode.mode = mode));
  await updatePreferences(store, (prefs) => void (prefs.agentMode = mode), formatMessage(SAVE_FAILED)).catch(() => undefined);
}

// The key to select for the agent: the first listed one while none of the
// listed keys is chosen.
export function agentKeyToSelect(state: Pick<AppState, "apiKeyById" | "settings">): string | null {
  const listed = postProcessingKeys(state);
  if (listed.length === 0) return null;
  const selected = state.settings.agentMode.selectedApiKeyId;
  return listed.some((key) => key.id === selected) ? null : listed[0].id;
}

export function chooseAgentKey(store: AppStore, id: string): Promise<boolean> {
  return setAgentKey(store, id);
}

export function setAssistantModeEnabled(store: AppStore, enabled: boolean): void {
  store.setState((draft) => void (draft.local.assistantModeEnabled = enabled));
}

// Turning power mode on goes through the confirmation; off is immediate.
export function setPowerModeEnabled(store: AppStore, enabled: boolean): void {
  store.setState((draft) => void (draft.local.powerModeEnabled = enabled));
}
