// Runs a connection test and shows its outcome in the window's notice line.
import { logger } from "../../bridge";
import { showSnackbar } from "../../core/snackbar";
import type { AppStore } from "../../state/store";
import { formatMessage } from "../../i18n";
import { defaultTransports, type LlmTransports } from "../llm/http";
import { testApiKeyConnection } from "./connection";
import { M } from "./messages";

export function testOutcomeNotice(outcome: boolean | { error: unknown }): { text: string; mode: "success" | "error" } {
  if (outcome === true) return { text: formatMessage(M.integrationSuccessful), mode: "success" };
  if (outcome === false) return { text: formatMessage(M.integrationFailed), mode: "error" };
  const error = outcome.error;
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return { text: message || formatMessage(M.testFailed), mode: "error" };
}

export async function runConnectionTest(
  store: AppStore,
  key: Parameters<typeof testApiKeyConnection>[0],
  transports: LlmTransports = defaultTransports,
): Promise<boolean> {
  let outcome: boolean | { error: unknown };
  try {
    outcome = await testApiKeyConnection(key, "post-processing", transports);
  } catch (error) {
    outcome = { error };
  }
  const notice = testOutcomeNotice(outcome);
  logger.info(`API key test for ${key.provider}: ${notice.mode}`);
  showSnackbar(store, notice.text, { mode: notice.mode });
  return outcome === true;
}
