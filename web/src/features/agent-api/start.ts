// Starts the agent API router with the main window: every
// "agent_api_request" the native endpoint forwards is answered by it.
import { listen, logger, type UnlistenFn } from "../../bridge";
import { errorText } from "../../core/snackbar";
import type { AppStore } from "../../state/store";
import { AgentApiRouter, type AgentApiRequestPayload } from "./router";

export const AGENT_API_REQUEST_EVENT = "agent_api_request";

export function startAgentApi(store: AppStore): () => void {
  const router = new AgentApiRouter(store);
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  listen<AgentApiRequestPayload>(AGENT_API_REQUEST_EVENT, ({ payload }) => void router.handle(payload)).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (error) => logger.error(`[agent-api] Failed to listen for requests: ${errorText(error)}`),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
