// The language-model providers as the rest of the interface uses them.
export * from "./types";
export * from "./models";
export { apiBase, openRouterAppUrl, ENDPOINTS_KEY } from "./endpoints";
export { defaultTransports, LlmRequestError, loggableUrl, type LlmTransports, type FetchLike } from "./http";
export {
  resolvePostProcessingPrefs,
  resolveAgentPrefs,
  createLanguageModelClient,
  normalizeOpenAICompatibleBase,
  ollamaBase,
  type Route,
  type LlmSettingsState,
  type ClientResolution,
} from "./route";
export { openaiGenerateTextResponse, openaiCompatibleStreamChat, llmMessagesToOpenAI } from "./openai";
export { groqGenerateTextResponse } from "./groq";
export { deepseekGenerateTextResponse } from "./deepseek";
export { azureOpenAIGenerateText, azureOpenaiStreamChat } from "./azure";
export { geminiGenerateTextResponse, geminiStreamChat } from "./gemini";
export { claudeGenerateTextResponse, claudeStreamChat } from "./claude";
export {
  openrouterGenerateTextResponse,
  openrouterStreamChat,
  openrouterFetchModels,
  openrouterFetchProviders,
  openrouterHedgeDeadlineMs,
  openrouterHedgeScheduleMs,
} from "./openrouter";
