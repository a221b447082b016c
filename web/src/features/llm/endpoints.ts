// Where each hosted provider lives. Every API base is a device-local setting
// (local storage "lorvo:llm-endpoints", a JSON object of provider id to base)
// over the address the provider publishes, so a deployment behind a gateway,
// and the tests' loopback fakes, can point the clients elsewhere. The paths
// after each base are fixed by the clients.
import { readItem } from "../../core/storage";

export const ENDPOINTS_KEY = "lorvo:llm-endpoints";

export type HostedProvider = "groq" | "openai" | "openrouter" | "deepseek" | "gemini" | "claude";

const PUBLISHED: Record<HostedProvider | "appUrl", string> = {
  groq: "https://api.groq.com",
  openai: "https://api.openai.com",
  openrouter: "https://openrouter.ai",
  deepseek: "https://api.deepseek.com",
  gemini: "https://generativelanguage.googleapis.com",
  claude: "https://api.anthropic.com",
  // Sent to OpenRouter as "HTTP-Referer": the product's own web address.
  appUrl: "https://razuva.app",
};

function configured(): Record<string, unknown> {
  const text = readItem(ENDPOINTS_KEY);
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

function stripSlashes(base: string): string {
  return base.trim().replace(/\/+$/, "");
}

// The addresses the native clients use for the same services (the cloud
// speech service's LORVO_GROQ_API_BASE), so a key tested or used from the page
// reaches the server the native side reaches.
let nativeBases: Partial<Record<HostedProvider, string>> = {};

export function setNativeApiBases(bases: Partial<Record<HostedProvider, unknown>>): void {
  nativeBases = {};
  for (const [provider, base] of Object.entries(bases))
    if (typeof base === "string" && base.trim()) nativeBases[provider as HostedProvider] = stripSlashes(base);
}

// The API base of `provider`, without a trailing slash: the page's setting,
// else the native one, else the published address; read on every call so a
// changed setting applies to the next request.
export function apiBase(provider: HostedProvider): string {
  const value = configured()[provider];
  if (typeof value === "string" && value.trim()) return stripSlashes(value);
  return nativeBases[provider] ?? PUBLISHED[provider];
}

export function openRouterAppUrl(): string {
  const value = configured().appUrl;
  return typeof value === "string" && value.trim() ? value.trim() : PUBLISHED.appUrl;
}
