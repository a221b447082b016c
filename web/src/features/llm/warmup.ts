// Opens the connection to the rewriting provider ahead of the first
// dictation, once per run, as soon as a post-processing key is chosen: the
// TLS set-up then no longer counts against the first rewrite's deadline.
// The page's own fetch and the native pooled client each get one request.
import { invoke, logger } from "../../bridge";
import { errorText } from "../../core/snackbar";
import type { ApiKey } from "../../data/api-key-repo";
import type { AppStore } from "../../state/store";
import { apiBase, type HostedProvider } from "./endpoints";

const KEY_BASED = new Set(["ollama", "openai-compatible", "azure"]);
const HOSTED = new Set<string>(["groq", "openai", "openrouter", "deepseek", "gemini", "claude"]);

function originOf(url: string | null | undefined): string | null {
  if (!url || !url.trim()) return null;
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? `${parsed.origin}/` : null;
  } catch {
    return null;
  }
}

// The address to warm for a key: its own base's origin for the providers
// that live where the user says, the published (or configured) API origin
// for the hosted ones, none for the rest.
export function warmupOrigin(key: Pick<ApiKey, "provider" | "baseUrl">): string | null {
  if (KEY_BASED.has(key.provider)) return originOf(key.baseUrl);
  if (HOSTED.has(key.provider)) return originOf(apiBase(key.provider as HostedProvider));
  return null;
}

async function timed(origin: string, path: string, run: () => Promise<unknown>): Promise<void> {
  const started = performance.now();
  try {
    await run();
    logger.info(`[prewarm] ${origin} ${path}warmed in ${Math.round(performance.now() - started)}ms`);
  } catch (error) {
    logger.warning(`[prewarm] ${origin} ${path}warmup failed: ${errorText(error)}`);
  }
}

export function warmConnection(origin: string): Promise<unknown> {
  return Promise.all([
    timed(origin, "", () => fetch(origin, { method: "HEAD", mode: "no-cors" })),
    timed(origin, "retry path ", () => invoke("hedge_warm_connection", { url: origin })),
  ]);
}

export function startConnectionWarmup(store: AppStore): () => void {
  let done = false;
  let stop: () => void = () => undefined;
  const check = () => {
    if (done) return;
    const state = store.getState();
    const id = state.settings.aiPostProcessing.selectedApiKeyId;
    const key = id ? state.apiKeyById[id] : undefined;
    if (!key) return;
    done = true;
    stop();
    const origin = warmupOrigin(key);
    if (origin) void warmConnection(origin);
  };
  stop = store.subscribe(check);
  check();
  return () => stop();
}
