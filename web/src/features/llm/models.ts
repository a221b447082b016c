// Model names and defaults of the language-model providers, as the settings
// lists and the clients use them.

// Every provider an API key can name, in the order the interface lists them.
export const API_KEY_PROVIDERS = [
  "groq",
  "openai",
  "aldea",
  "assemblyai",
  "elevenlabs",
  "deepgram",
  "openrouter",
  "ollama",
  "openai-compatible",
  "azure",
  "deepseek",
  "gemini",
  "claude",
  "claude-oauth",
  "speaches",
] as const;

export const LANGUAGE_MODEL_PROVIDERS = [
  "groq",
  "openai",
  "openrouter",
  "ollama",
  "openai-compatible",
  "azure",
  "deepseek",
  "gemini",
  "claude",
  "claude-oauth",
] as const;

export const SPEECH_ONLY_PROVIDERS = ["aldea", "assemblyai", "elevenlabs", "deepgram", "speaches"] as const;

export const GENERATE_TEXT_MODELS = [
  "meta-llama/llama-4-scout-17b-16e-instruct",
  "moonshotai/kimi-k2-instruct-0905",
  "openai/gpt-oss-20b",
  "openai/gpt-oss-120b",
];

export const OPENAI_GENERATE_TEXT_MODELS = [
  "gpt-4o",
  "gpt-4o-mini",
  "gpt-4-turbo",
  "gpt-3.5-turbo",
  "gpt-5.2",
  "gpt-5.3",
  "gpt-5.4",
];

export const OPENROUTER_DEFAULT_MODEL = "openai/gpt-4o-mini";
export const OPENROUTER_FAVORITE_MODELS = ["openai/gpt-oss-120b", "openai/gpt-oss-20b"];
export const OPENROUTER_HEDGE_PROVIDER_ORDER = ["parasail", "coreweave", "deepseek", "morph"];
export const OPENROUTER_APP_NAME = "Lorvo";

export const AZURE_OPENAI_MODELS = ["gpt-5-mini", "gpt-5-nano", "gpt-4o", "gpt-4o-mini", "gpt-4", "gpt-35-turbo"];
export const DEEPSEEK_MODELS = ["deepseek-chat", "deepseek-reasoner"];

export const GEMINI_GENERATE_TEXT_MODELS = [
  "gemini-2.5-flash",
  "gemini-2.5-pro",
  "gemini-3-flash-preview",
  "gemini-3-pro-preview",
  "gemini-2.5-flash-lite",
];

export const CLAUDE_MODELS = [
  "claude-opus-4-5-20251101",
  "claude-opus-4-5",
  "claude-3-7-sonnet-latest",
  "claude-3-7-sonnet-20250219",
  "claude-3-5-haiku-latest",
  "claude-3-5-haiku-20241022",
  "claude-haiku-4-5",
  "claude-haiku-4-5-20251001",
  "claude-sonnet-4-20250514",
  "claude-sonnet-4-0",
  "claude-4-sonnet-20250514",
  "claude-sonnet-4-5",
  "claude-sonnet-4-5-20250929",
  "claude-opus-4-0",
  "claude-opus-4-20250514",
  "claude-4-opus-20250514",
  "claude-opus-4-1-20250805",
  "claude-3-opus-latest",
  "claude-3-opus-20240229",
  "claude-3-haiku-20240307",
];

// The model a client uses when the key names none.
export const DEFAULT_MODELS: Record<string, string> = {
  openrouter: OPENROUTER_DEFAULT_MODEL,
  openai: "gpt-4o-mini",
  azure: "gpt-4o-mini",
  deepseek: "deepseek-chat",
  gemini: "gemini-2.5-flash",
  claude: "claude-sonnet-4-20250514",
  "claude-oauth": "claude-sonnet-4-20250514",
  groq: "meta-llama/llama-4-scout-17b-16e-instruct",
};

export const OLLAMA_DEFAULT_BASE = "http://127.0.0.1:11434";
export const OPENAI_COMPATIBLE_DEFAULT_BASE = "http://127.0.0.1:8080";
