// Retry rules of the one-shot requests: the plain "up to three times, 20 ms
// apart" of most providers, and Groq's rule that honours a rate limit's wait
// once when the server names one of at most 30 seconds.
import { logger } from "../../bridge";
import { LlmRequestError, isAbortError, sleep } from "./http";

export const RETRY_ATTEMPTS = 3;
export const RETRY_DELAY_MS = 20;
export const GROQ_MAX_RATE_LIMIT_WAIT_S = 30;

export async function withRetries<T>(task: () => Promise<T>, signal?: AbortSignal): Promise<T> {
  let last: unknown;
  for (let attempt = 0; attempt < RETRY_ATTEMPTS; attempt++) {
    if (attempt > 0) await sleep(RETRY_DELAY_MS, signal);
    try {
      return await task();
    } catch (error) {
      if (isAbortError(error) || signal?.aborted) throw error;
      last = error;
    }
  }
  throw last;
}

// Seconds to wait before a rate-limited retry: the "retry-after" header when
// it is a positive number, else the wait the message names ("try again in
// 1m2.5s", "try again in 2s"); null when neither says.
export function rateLimitWaitSeconds(error: unknown): number | null {
  if (error instanceof LlmRequestError && error.retryAfterSeconds !== null) return error.retryAfterSeconds;
  const message = error instanceof Error ? error.message : String(error);
  const match = /try again in (?:(\d+(?:\.\d+)?)m)?(\d+(?:\.\d+)?)s/i.exec(message);
  if (!match) return null;
  const seconds = Number(match[1] ?? 0) * 60 + Number(match[2]);
  return Number.isFinite(seconds) ? seconds : null;
}

function isRateLimited(error: unknown): boolean {
  if (error instanceof LlmRequestError && error.status === 429) return true;
  return /\b429\b/.test(error instanceof Error ? error.message : String(error));
}

// A 429 with a known wait of at most 30 s sleeps ceil((wait + 0.5) × 1000) ms
// and runs once more; any other 429 is rethrown; other failures get up to
// two more attempts, the second 200 ms after the first of them.
export async function withGroqRetries<T>(task: () => Promise<T>, signal?: AbortSignal): Promise<T> {
  try {
    return await task();
  } catch (error) {
    if (isAbortError(error) || signal?.aborted) throw error;
    if (isRateLimited(error)) {
      const wait = rateLimitWaitSeconds(error);
      if (wait === null || wait > GROQ_MAX_RATE_LIMIT_WAIT_S) throw error;
      const ms = Math.ceil((wait + 0.5) * 1000);
      logger.warning(`[Groq 429] sleeping ${ms}ms (server said ${wait}s) then retrying once`);
      await sleep(ms, signal);
      return task();
    }
  }
  try {
    return await task();
  } catch (error) {
    if (isAbortError(error) || signal?.aborted) throw error;
    await sleep(200, signal);
    return task();
  }
}
