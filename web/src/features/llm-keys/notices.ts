// Runs a connection test and words its outcome: success, a refusal, or the
// failure in the user's language with the raw cause as its detail. The key
// dialog shows the outcome in place; the key cards show it as a notice.
import { logger } from "../../bridge";
import { showSnackbar } from "../../core/snackbar";
import type { AppStore } from "../../state/store";
import { formatMessage } from "../../i18n";
import { defaultTransports, type LlmTransports } from "../llm/http";
import { testApiKeyConnection, testedUrl, type KeyContext } from "./connection";
import { describeFailure } from "./failure";
import { M } from "./messages";

export interface TestNotice {
  text: string;
  mode: "success" | "error";
  // The raw failure, for the "Details" disclosure.
  detail?: string;
}

export function testOutcomeNotice(outcome: boolean | { error: unknown }, url?: string): TestNotice {
  if (outcome === true) return { text: formatMessage(M.integrationSuccessful), mode: "success" };
  if (outcome === false) return { text: formatMessage(M.integrationFailed), mode: "error" };
  const failure = describeFailure(outcome.error, url);
  return { text: failure.text, mode: "error", detail: failure.detail };
}

type TestedKey = Parameters<typeof testApiKeyConnection>[0];

// Tests the key and answers the worded outcome; the raw cause is logged.
export async function connectionTestNotice(
  key: TestedKey,
  context: KeyContext = "post-processing",
  transports: LlmTransports = defaultTransports,
): Promise<TestNotice> {
  let outcome: boolean | { error: unknown };
  try {
    outcome = await testApiKeyConnection(key, context, transports);
  } catch (error) {
    outcome = { error };
  }
  const notice = testOutcomeNotice(outcome, testedUrl(key, context));
  logger.info(`API key test for ${key.provider} (${context}): ${notice.mode}${notice.detail ? ` (${notice.detail})` : ""}`);
  return notice;
}

export async function runConnectionTest(
  store: AppStore,
  key: TestedKey,
  transports: LlmTransports = defaultTransports,
  context: KeyContext = "post-processing",
): Promise<boolean> {
  const notice = await connectionTestNotice(key, context, transports);
  showSnackbar(store, notice.text, { mode: notice.mode });
  return notice.mode === "success";
}
