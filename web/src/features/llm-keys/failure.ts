// What a failed request means for the person who made it: one sentence in
// their language that says what happened and what to do, chosen by the
// failure's kind (no connection, a refused key, a busy or broken service, a
// missing helper, the cloud speech service's "[STT-nn]" codes), plus the raw
// detail (status, library message) for the log and a "Details" disclosure.
import { logger } from "../../bridge";
import { formatMessage, messageId, type MessageDescriptor } from "../../i18n";
import { PLACE, placeName } from "../../i18n/places";

const m = (defaultMessage: string): MessageDescriptor => ({ id: messageId(defaultMessage), defaultMessage });

export const FAILURE = {
  unreachable: m("Lorvo could not reach {host}. Check your internet connection and the service address, then try again."),
  unreachableService: m("Lorvo could not reach the service. Check your internet connection and the service address, then try again."),
  refusedKey: m("The service did not accept this API key. Check that it was copied in full and is still active."),
  rateLimited: m("The service is limiting requests right now. Wait a minute, then try again."),
  serverError: m("The service had a problem answering. Try again in a few minutes."),
  timedOut: m("The service did not answer in time. Check your connection, then try again."),
  tooLarge: m("The recording is too large for the service. Record a shorter piece, or choose another service."),
  unexpected: m("The service answered in a way Lorvo did not expect. Check the key's settings, then try again."),
  unreadable: m("The service's answer could not be read. Try again; if it keeps happening, choose another model or service."),
  audio: m("The recording could not be prepared for sending. Try recording again."),
  keyUnavailable: m("The saved API key could not be read. Enter the key again and save it."),
  testUnavailable: m("This provider cannot be tested here. Save the key and try a dictation instead."),
  azureEndpoint: m("Enter the Azure OpenAI endpoint, then test again."),
  helperMissing: {
    id: "the_transcription_helper_for_local_transcription_is_not_inst",
    defaultMessage: "The transcription helper for local transcription is not installed. Choose an API key under {place}.",
  },
  noFocus: m("No text field has the focus. Click into the field where the text should go, then try again."),
  storage: m("Lorvo could not read or save its data. Try again; if it keeps failing, restart Lorvo."),
  other: {
    id: "something_went_wrong_try_again_if_it_keeps_happening_the_log",
    defaultMessage: "Something went wrong. Try again; if it keeps happening, the log ({place}) says what failed.",
  },
} as const;

// Where the sentences of these kinds send the user.
const FAILURE_PLACE: Partial<Record<keyof typeof FAILURE, MessageDescriptor[]>> = {
  helperMissing: [PLACE.transcription, PLACE.speechToText],
  other: [PLACE.settings, PLACE.diagnostics],
};

export type FailureKind = keyof typeof FAILURE;

export interface Failure {
  kind: FailureKind;
  // The sentence shown to the user, in their language.
  text: string;
  // The raw failure, for the log and the "Details" disclosure.
  detail: string;
}

export function rawText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

const STT_KINDS: Record<string, FailureKind> = {
  "01": "audio",
  "02": "audio",
  "03": "audio",
  "13": "unreadable",
  "15": "unreachableService",
  "16": "unreachableService",
  "20": "refusedKey",
  "21": "tooLarge",
  "22": "rateLimited",
  "29": "unexpected",
  "30": "serverError",
};

function sttKind(detail: string): FailureKind | null {
  const code = /^\[STT-(\d\d)\]/.exec(detail)?.[1];
  if (!code) return null;
  if (code === "14") return /invalid response/i.test(detail) ? "unreadable" : /timed out/i.test(detail) ? "timedOut" : "unreachableService";
  return STT_KINDS[code] ?? "other";
}

function statusOf(error: unknown): number | null {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === "number" && status > 0 ? status : null;
}

function kindOfStatus(status: number): FailureKind {
  if (status === 401 || status === 403) return "refusedKey";
  if (status === 413) return "tooLarge";
  if (status === 429) return "rateLimited";
  if (status >= 500) return "serverError";
  return "unexpected";
}

// The texts the clients throw for a request that never got an answer: the
// web view's ("Load failed", "Failed to fetch"), the native bridge's and the
// helpers' ("network error: …", "request failed").
const NO_ANSWER = /load failed|failed to fetch|networkerror|network error|could not connect|connection refused|couldn't connect|cannot reach|unable to connect|request failed$/i;

export function failureKind(error: unknown): FailureKind {
  if ((error as { name?: unknown } | null)?.name === "HelperMissingError") return "helperMissing";
  const detail = rawText(error);
  const stt = sttKind(detail);
  if (stt) return stt;
  const status = statusOf(error) ?? Number(/^(\d{3}) /.exec(detail)?.[1] ?? 0);
  if (status) return kindOfStatus(status);
  if (/timed out|timeout/i.test(detail)) return "timedOut";
  if (error instanceof TypeError || NO_ANSWER.test(detail)) return "unreachableService";
  if (detail === "The stored API key value is unavailable.") return "keyUnavailable";
  if (detail === "Testing is not available for this provider.") return "testUnavailable";
  if (detail === "Azure OpenAI endpoint is required.") return "azureEndpoint";
  if (/^unreadable reply|invalid response|unexpected token|json/i.test(detail)) return "unreadable";
  if (/database|sqlite|disk i\/o|disk full|no space left|constraint|no such table/i.test(detail)) return "storage";
  if (/no focused (field|element|text)/i.test(detail)) return "noFocus";
  return "other";
}

function hostOf(url: string | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).host || null;
  } catch {
    return null;
  }
}

// The failure as the user reads it; `url` names the host a connection
// failure could not reach.
export function describeFailure(error: unknown, url?: string): Failure {
  let kind = failureKind(error);
  const host = hostOf(url);
  if (kind === "unreachableService" && host) kind = "unreachable";
  const place = FAILURE_PLACE[kind];
  const values = { host: host ?? "", place: place ? placeName(place) : "" };
  return { kind, text: formatMessage(FAILURE[kind], values), detail: rawText(error) };
}

// What a failure notice says: the sentence in the user's language for a
// failure whose kind is known (it says what to do), else the failure's own
// text, which says more than the catch-all sentence.
export function failureMessage(error: unknown, fallback: string): string {
  const failure = describeFailure(error);
  return failure.kind === "other" ? failure.detail || fallback : failure.text;
}

// The sentence alone, for notices that have no room for details; the raw
// failure goes to the log.
export function failureText(error: unknown, url?: string): string {
  const failure = describeFailure(error, url);
  logger.warning(`shown as "${failure.kind}": ${failure.detail}`);
  return failure.text;
}
