// `postProcessTranscript`: decides whether a dictation goes to the language
// model, sends it with one deadline shared by at most two attempts, and
// turns the reply into the final text, its warnings and the metadata the
// history record keeps. The request is aborted when the deadline passes, so
// a stalled provider neither holds a connection nor spends tokens after the
// raw transcript was already used.
import { logger } from "../../bridge";
import type { ClientResolution, GenerateTextResult, LanguageModelClient } from "../llm";
import { errorMessage } from "../llm/http";
import { CLEANING_REPLY_FORMAT, parseCleaningReply, type CleaningOutcome } from "./reply";
import { capScreenContext, redactScreenContext, windowTextFieldContent } from "./context";
import { isShortCleanTranscript } from "./gate";
import { buildPostProcessingPrompt, buildPostProcessingSystemPrompt, type GlossaryEntries } from "./prompts";
import { validateDictationLanguage } from "../languages/resolve";

export const RETRY_THRESHOLD = 30;
export const TIMED_OUT_WARNING = "Post-processing took too long; using the raw transcript.";

export interface ScreenContextInfo {
  screenContext: string | null;
}

export interface TextFieldInfo {
  textContent: string | null;
  cursorPosition: number | null;
  selectionLength?: number | null;
}

export interface PostProcessingInput {
  rawTranscript: string;
  toneId: string | null;
  dictationLanguage?: string;
  // A dictation hands these over while they are still being read; they are
  // awaited only once the transcript is known to go to the model.
  screenContext: ScreenContextInfo | null | Promise<ScreenContextInfo | null>;
  textFieldInfo: TextFieldInfo | null | Promise<TextFieldInfo | null>;
  translateToLanguage: string | null;
}

export interface PostProcessingMetadata {
  postProcessMode?: string | null;
  postprocessDurationMs?: number;
  postProcessPrompt?: string;
  postProcessApiKeyId?: string | null;
  postProcessDevice?: string | null;
}

export interface PostProcessingResult {
  transcript: string;
  warnings: string[];
  metadata: PostProcessingMetadata;
  appliedTranslation: boolean;
  // The warning that says why the model was asked but the raw transcript is
  // used (deadline, unusable reply), so the dictation can tell the user at
  // once; null when the model's text was used or the model was not asked.
  fallback: string | null;
}

export interface StyleRecord {
  id: string;
  promptTemplate?: string;
  shouldDisablePostProcessing?: boolean;
}

// What the pipeline reads of the application; the store-backed set is in
// store-deps.ts, tests hand in their own.
export interface PipelineDeps {
  resolveClient(): ClientResolution;
  style(id: string | null): StyleRecord | null;
  // The instruction text of the style, else of "default"; throws
  // "Default tone not found in state" when neither is known.
  styleInstructions(id: string | null): string;
  resolveDictationLanguage(): Promise<string>;
  glossary(): GlossaryEntries;
  replacementSources(): string[];
  userName(): string;
  now(): number;
}

export class PostProcessingDeadlineExceeded extends Error {
  constructor(remainingMs: number) {
    super(`post-processing exceeded ${Math.round(remainingMs)}ms`);
    this.name = "PostProcessingDeadlineExceeded";
  }
}

export function postProcessingDeadlineMs(length: number): number {
  return Math.min(20000, 10000 + 5 * length);
}

export function dedupeWarnings(warnings: string[]): string[] {
  return [...new Set(warnings)];
}

// One attempt that loses to the deadline: the request is aborted then and
// its late result, if any, is dropped.
async function attemptBefore(
  client: LanguageModelClient,
  request: Parameters<LanguageModelClient["generateText"]>[0],
  remainingMs: number,
): Promise<GenerateTextResult> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new PostProcessingDeadlineExceeded(remainingMs));
    }, Math.max(0, remainingMs));
  });
  const reply = client.generateText({ ...request, signal: controller.signal });
  reply.catch(() => undefined);
  try {
    return await Promise.race([reply, deadline]);
  } finally {
    clearTimeout(timer);
  }
}

function prepareTextField(info: TextFieldInfo | null): string | null {
  const text = info?.textContent;
  if (!text) return null;
  const redacted = redactScreenContext(text);
  const cursor = typeof info.cursorPosition === "number" ? redactScreenContext(text.slice(0, info.cursorPosition)).length : null;
  return windowTextFieldContent(redacted, cursor);
}

function prepareScreen(info: ScreenContextInfo | null): string | null {
  const text = info?.screenContext;
  return text ? capScreenContext(redactScreenContext(text)) : null;
}

export async function postProcessTranscript(input: PostProcessingInput, deps: PipelineDeps): Promise<PostProcessingResult> {
  const raw = input.rawTranscript;
  const resolution = deps.resolveClient();
  const warnings = [...resolution.warnings];
  const skipped = (metadata: PostProcessingMetadata): PostProcessingResult => ({
    transcript: raw,
    warnings: dedupeWarnings(warnings),
    metadata,
    appliedTranslation: false,
    fallback: null,
  });

  if (deps.style(input.toneId)?.shouldDisablePostProcessing) {
    logger.info(`Post-processing disabled for tone=${input.toneId}`);
    return skipped({ postProcessMode: "none" });
  }
  const client = resolution.client;
  if (!client) {
    logger.info("No post-processing repo configured, skipping");
    return skipped({ postProcessMode: "none" });
  }

  const dictationLanguage = input.dictationLanguage
    ? validateDictationLanguage(input.dictationLanguage)
    : await deps.resolveDictationLanguage();
  const styleInstructions = deps.styleInstructions(input.toneId);
  const translate = Boolean(input.translateToLanguage && input.translateToLanguage !== dictationLanguage);
  const glossary = deps.glossary();

  if (!translate && isShortCleanTranscript(raw, glossary.sources, deps.replacementSources())) {
    logger.info(`Post-processing skipped (short-clean gate): ${raw.trim().length} chars`);
    return skipped({ postProcessMode: "none", postprocessDurationMs: 0 });
  }

  const [screenContext, textFieldInfo] = await Promise.all([input.screenContext, input.textFieldInfo]);
  const { prefix, suffix } = buildPostProcessingPrompt({
    rawTranscript: raw,
    dictationLanguage,
    translateToLanguage: translate ? input.translateToLanguage : null,
    userName: deps.userName(),
    styleInstructions,
    glossary,
    screenContext: prepareScreen(screenContext),
    textFieldContent: prepareTextField(textFieldInfo),
    cursorPosition: textFieldInfo?.cursorPosition ?? null,
  });
  const request = {
    system: buildPostProcessingSystemPrompt(),
    systemCacheable: true,
    promptPrefix: prefix,
    prompt: suffix,
    expectedOutputChars: raw.length,
    jsonResponse: CLEANING_REPLY_FORMAT,
  };
  const metadata: PostProcessingMetadata = {
    postProcessPrompt: prefix + suffix,
    postProcessApiKeyId: resolution.apiKeyId,
  };

  const start = deps.now();
  const deadline = start + postProcessingDeadlineMs(raw.length);
  let timedOut = false;
  let lastReply: GenerateTextResult | null = null;
  const remaining = () => Math.max(0, deadline - deps.now());

  let outcome: CleaningOutcome;
  try {
    lastReply = await attemptBefore(client, request, remaining());
    outcome = parseCleaningReply(lastReply.text, raw);
  } catch (error) {
    if (!(error instanceof PostProcessingDeadlineExceeded)) throw error;
    timedOut = true;
    outcome = { ok: false, kind: "unreadable", reason: error.message };
  }

  if (!outcome.ok && !timedOut && (outcome.kind === "unreadable" || raw.trim().length >= RETRY_THRESHOLD)) {
    logger.warning(`Post-processing response unusable (${outcome.reason}); asking once more`);
    try {
      lastReply = await attemptBefore(client, request, remaining());
      outcome = parseCleaningReply(lastReply.text, raw);
    } catch (error) {
      if (error instanceof PostProcessingDeadlineExceeded) timedOut = true;
      else logger.warning(`Post-processing second attempt failed to return: ${errorMessage(error)}`);
    }
  }

  const duration = Math.round(deps.now() - start);
  logger.info(`Post-processing complete in ${duration}ms`);
  metadata.postprocessDurationMs = duration;
  metadata.postProcessMode = lastReply?.metadata.postProcessingMode ?? null;
  metadata.postProcessDevice = lastReply?.metadata.inferenceDevice ?? null;

  let transcript = raw;
  let fallback: string | null = null;
  if (outcome.ok) transcript = outcome.cleaned;
  else if (timedOut) {
    fallback = TIMED_OUT_WARNING;
    logger.warning(`Post-processing gave up after ${duration}ms; pasting the raw transcript`);
  } else fallback = `Post-processing returned an unusable result (${outcome.reason}); using the raw transcript.`;
  if (fallback) warnings.push(fallback);

  return { transcript, warnings: dedupeWarnings(warnings), metadata, appliedTranslation: translate, fallback };
}
