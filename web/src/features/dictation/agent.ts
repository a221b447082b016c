// The agent's recording strategy: the spoken text goes to the pill's
// conversation instead of the focused application, and nothing is stored in
// the history. The conversation engine plugs in through `setAgentConversations`.
import { invoke, logger } from "../../bridge";
import { errorText } from "../../core/snackbar";
import type { AppStore } from "../../state/store";
import { showToast } from "../toast/toast";
import { OutputSignal, type RecordingStrategy, type Refusal, type TranscriptInput, type TranscriptResult } from "./output";
import { text } from "./text";
import { formatMessage } from "../../i18n";
import { PLACE, placeName } from "../../i18n/places";

export interface AgentConversations {
  createConversation(input: { id: string; title: string; createdAt: string; updatedAt: string }): Promise<void>;
  sendMessage(conversationId: string, message: string): Promise<void>;
}

let conversations: AgentConversations | null = null;

export function setAgentConversations(next: AgentConversations | null): void {
  conversations = next;
}

export function agentConversations(): AgentConversations {
  if (!conversations) throw new Error("Agent conversations are not available.");
  return conversations;
}

const EMPTY_RESULT: TranscriptResult = {
  transcript: null,
  sanitizedTranscript: null,
  postProcessMetadata: {},
  postProcessWarnings: [],
  remoteStatus: null,
  remoteDeviceId: null,
};

export async function createPillConversation(store: AppStore): Promise<string> {
  const id = crypto.randomUUID();
  const now = new Date().toISOString();
  await agentConversations().createConversation({ id, title: text("New conversation"), createdAt: now, updatedAt: now });
  store.setState((draft) => {
    draft.pillConversationId = id;
  });
  return id;
}

export class AgentStrategy implements RecordingStrategy {
  private conversationId: string | null;
  private readonly output = new OutputSignal();

  constructor(private readonly store: AppStore) {
    this.conversationId = store.getState().pillConversationId;
  }

  shouldStoreTranscript(): boolean {
    return false;
  }

  validateAvailability(): Refusal | null {
    if (this.store.getState().local.assistantModeEnabled) return null;
    return {
      title: text("Agent mode disabled"),
      body: formatMessage(
        { id: "enable_agent_mode_in_settings_to_use_this_feature", defaultMessage: "Turn on {place} to use this feature." },
        { place: placeName([PLACE.settings, PLACE.assistantMode]) },
      ),
      action: "open_agent_settings",
    };
  }

  async onBeforeStart(): Promise<void> {
    if (this.conversationId) return;
    this.conversationId = await createPillConversation(this.store);
  }

  async setPhase(phase: "idle" | "recording" | "loading"): Promise<void> {
    await invoke("set_phase", { phase });
  }

  handleInterimSegment(): void {}

  onOutput(listener: () => void): void {
    this.output.listen(listener);
  }

  async handleTranscript(input: TranscriptInput): Promise<TranscriptResult> {
    if (!this.conversationId) return EMPTY_RESULT;
    this.output.fire();
    logger.info(`Sending chat message (${input.rawTranscript.length} chars)`);
    try {
      await agentConversations().sendMessage(this.conversationId, input.rawTranscript);
    } catch (error) {
      logger.error(`Chat message failed: ${errorText(error)}`);
      void showToast({
        title: text("Chat request failed"),
        message: errorText(error) || text("An error occurred."),
        toastType: "error",
      });
    }
    return EMPTY_RESULT;
  }

  cleanup(): void {
    logger.info("Cleaning up agent strategy");
    this.conversationId = null;
    this.store.setState((draft) => {
      draft.pillConversationId = null;
    });
  }
}
