// The structured reply every post-processing and translation request
// demands, and how a model's reply text is turned back into it.

export const CLEANING_SCHEMA = {
  type: "object",
  properties: {
    processedTranscription: {
      type: "string",
      description: "The processed version of the transcript. Empty if no transcript.",
    },
  },
  required: ["processedTranscription"],
  additionalProperties: false,
};

export const CLEANING_REPLY_FORMAT = {
  name: "transcription_cleaning",
  description: "JSON response with the processed transcription",
  schema: CLEANING_SCHEMA,
};

// The content of the first fenced block, else the first inline code span
// that holds a JSON object or array, else the whole reply, trimmed.
export function extractJsonText(reply: string): string {
  const fenced = /```(?:json)?\s*\n?([\s\S]*?)\n?```/.exec(reply);
  if (fenced) return fenced[1].trim();
  for (const span of reply.matchAll(/`([^`]+)`/g)) {
    const content = span[1].trim();
    if (content.startsWith("{") || content.startsWith("[")) return content;
  }
  return reply.trim();
}

export type EnvelopeReading =
  | { ok: true; processedTranscription: string }
  | { ok: false; stage: "parse" | "validate"; message: string };

// Parses the envelope; a `processedTranscription` that is itself an object
// with a string member of the same name is unwrapped.
export function readEnvelope(reply: string): EnvelopeReading {
  let value: unknown;
  try {
    value = JSON.parse(extractJsonText(reply));
  } catch (error) {
    return { ok: false, stage: "parse", message: error instanceof Error ? error.message : String(error) };
  }
  if (typeof value !== "object" || value === null || Array.isArray(value))
    return { ok: false, stage: "validate", message: `expected an object, received ${describe(value)}` };
  const record = value as Record<string, unknown>;
  let member = record.processedTranscription;
  if (member && typeof member === "object" && !Array.isArray(member)) {
    const inner = (member as Record<string, unknown>).processedTranscription;
    if (typeof inner === "string") member = inner;
  }
  if (typeof member !== "string")
    return {
      ok: false,
      stage: "validate",
      message: `processedTranscription: expected a string, received ${describe(member)}`,
    };
  return { ok: true, processedTranscription: member };
}

function describe(value: unknown): string {
  if (value === undefined) return "undefined";
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

export type CleaningOutcome =
  | { ok: true; cleaned: string }
  | { ok: false; kind: "unreadable" | "empty"; reason: string };

export function parseCleaningReply(reply: string, rawTranscript: string): CleaningOutcome {
  const envelope = readEnvelope(reply);
  if (!envelope.ok)
    return {
      ok: false,
      kind: "unreadable",
      reason: envelope.stage === "parse" ? `could not be parsed: ${envelope.message}` : `failed validation: ${envelope.message}`,
    };
  const cleaned = envelope.processedTranscription.trim();
  if (!cleaned && rawTranscript.trim())
    return { ok: false, kind: "empty", reason: `came back empty for ${rawTranscript.length} characters of speech` };
  return { ok: true, cleaned };
}
