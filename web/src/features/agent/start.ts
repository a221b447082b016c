// Agent mode's start-up in "main": the tool catalogue joins the start-up
// load, the dictation controller's agent recording and the pill's typed
// messages reach the conversation engine, and the pill's permission buttons
// answer the requests they show.
import { listen, logger, type UnlistenFn } from "../../bridge";
import { registerInitialLoadHooks } from "../../state/initial-load";
import type { AppStore } from "../../state/store";
import { setAgentConversations } from "../dictation/agent";
import { createConversation } from "./conversations";
import { allowToolAlways, resolveToolPermission } from "./permissions";
import { sendChatMessage } from "./run";
import { loadAgentTools } from "./tools";

export interface PermissionAnswer {
  permissionId?: unknown;
  status?: unknown;
  alwaysAllow?: unknown;
}

// The answer of a permission button, from the pill or the chat page.
export function answerPermission(store: AppStore, answer: PermissionAnswer | null | undefined): void {
  const id = typeof answer?.permissionId === "string" ? answer.permissionId : null;
  const status = answer?.status;
  if (!id || (status !== "allowed" && status !== "denied")) {
    logger.warning("Ignored a malformed permission answer");
    return;
  }
  if (status === "allowed" && answer?.alwaysAllow === true) allowToolAlways(store, id);
  else resolveToolPermission(store, id, status);
}

export function startAgent(store: AppStore): () => void {
  registerInitialLoadHooks({ loadAgentTools });
  setAgentConversations({
    createConversation: async (conversation) => void (await createConversation(store, conversation)),
    sendMessage: (conversationId, text) => sendChatMessage(store, conversationId, text),
  });
  const subscription: Promise<UnlistenFn> = listen<PermissionAnswer>("overlay-resolve-permission", ({ payload }) =>
    answerPermission(store, payload),
  );
  return () => {
    setAgentConversations(null);
    void subscription.then((unlisten) => unlisten(), () => undefined);
  };
}
