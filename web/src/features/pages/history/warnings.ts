// The warnings a history row stores are the pipeline's own English texts
// (kept as they are for diagnostics); the details dialog shows each as a
// sentence in the user's language, chosen by the warning's kind, with the
// stored text as its detail.
import { formatMessage, messageId, type MessageDescriptor } from "../../../i18n";
import { PLACE, placeName } from "../../../i18n/places";
import { describeFailure } from "../../llm-keys/failure";

const m = (defaultMessage: string): MessageDescriptor => ({ id: messageId(defaultMessage), defaultMessage });

export const WARNING = {
  transcriptionFailed: m("Transcription failed. {reason}"),
  rewriteUnusable: m("Rewriting did not give a usable text, so the transcript is kept as it was heard."),
  rewriteSlow: m("Rewriting took too long, so the transcript is kept as it was heard."),
  rewriteNoKey: { id: "rewriting_is_on_but_has_no_api_key_add_one_under_transcripti", defaultMessage: "Rewriting is on but has no API key. Add one under {place}." },
  speechNoKey: { id: "speech_to_text_has_no_api_key_add_one_under_transcription_sp", defaultMessage: "Speech to text has no API key. Add one under {place}." },
  translationFailed: m("The translation failed, so the text stays in the language you spoke."),
  streamingFallback: m("Live transcription was not available, so the recording was transcribed after it ended."),
  other: m("Something did not go as planned with this dictation. The details say what happened."),
} as const;

export interface ShownWarning {
  text: string;
  detail: string;
}

export function warningSentence(raw: string): ShownWarning {
  const say = (key: keyof typeof WARNING, values?: Record<string, string>) => ({ text: formatMessage(WARNING[key], values), detail: raw });
  const failed = /^Transcription failed: (.*)$/s.exec(raw);
  if (failed) return say("transcriptionFailed", { reason: describeFailure(failed[1]).text });
  if (raw.startsWith("Post-processing returned an unusable result")) return say("rewriteUnusable");
  if (raw.startsWith("Post-processing took too long")) return say("rewriteSlow");
  if (raw === "No API key configured for API post-processing.")
    return say("rewriteNoKey", { place: placeName([PLACE.transcription, PLACE.rewriting]) });
  if (raw === "No API key configured for API transcription.")
    return say("speechNoKey", { place: placeName([PLACE.transcription, PLACE.speechToText]) });
  if (raw.startsWith("Translation failed")) return say("translationFailed");
  if (/streaming session (unavailable|was not established)/i.test(raw)) return say("streamingFallback");
  return say("other");
}
