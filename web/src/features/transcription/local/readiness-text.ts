// The words of the readiness notice: Home's card (a title, a sentence and
// one action) and the pill's idle hint, which is the card's title, so both
// say the same. Descriptors only, so the pill's page can use them as well.
import type { MessageDescriptor, MessageValues } from "../../../i18n";
import type { TranscriptionReadiness } from "../../../state/transcription-readiness";

const m = (id: string, defaultMessage: string): MessageDescriptor => ({ id, defaultMessage });

export const READINESS_TEXT = {
  downloadingTitle: m("getting_local_transcription_ready", "Getting local transcription ready"),
  downloadingBody: m(
    "lorvo_is_downloading_the_speech_model_model_this_happens_onc",
    "Lorvo is downloading the speech model {model}. This happens once; a dictation made before it is ready waits for it.",
  ),
  downloadingHint: m(
    "downloading_the_speech_model_progress_number_percent",
    "Downloading the speech model: {progress, number, percent}",
  ),
  noHelperTitle: m("local_transcription_is_not_installed", "Local transcription is not installed"),
  noHelperBody: m(
    "the_transcription_helper_that_turns_speech_into_text_on_this",
    "The transcription helper that turns speech into text on this computer is missing, so a dictation cannot be transcribed yet.",
  ),
  noKeyTitle: m("no_api_key_for_speech_to_text", "No API key for speech to text"),
  noKeyBody: m(
    "speech_to_text_is_set_to_use_a_service_s_api_and_no_key_for",
    "Speech to text is set to use a service’s API, and no key for it is saved yet.",
  ),
  downloadFailedTitle: m("the_speech_model_could_not_be_downloaded", "The speech model could not be downloaded"),
  downloadFailedBody: m(
    "model_did_not_download_error_check_the_internet_connection_t",
    "{model} did not download ({error}). Check the internet connection, then try again.",
  ),
  startFailedTitle: m("local_transcription_could_not_start", "Local transcription could not start"),
  startFailedBody: m("the_transcription_helper_did_not_start_error", "The transcription helper did not start ({error})."),
  tryAgain: m("try_again", "Try again"),
  useApiKey: m("use_an_api_key_instead", "Use an API key instead"),
  addApiKey: m("add_api_key", "Add API key"),
} as const;

export type ReadinessAction = "use-api-key" | "add-api-key" | "retry" | null;

export interface ReadinessWords {
  title: MessageDescriptor;
  body: MessageDescriptor;
  values: MessageValues;
  action: ReadinessAction;
}

// What the card says for a state that needs attention; `modelLabel` names
// the model as the settings do. Null for "ready" and "checking".
export function readinessWords(readiness: TranscriptionReadiness, modelLabel: (model: string) => string): ReadinessWords | null {
  const T = READINESS_TEXT;
  switch (readiness.kind) {
    case "downloading":
      return { title: T.downloadingTitle, body: T.downloadingBody, values: { model: modelLabel(readiness.model) }, action: null };
    case "no-helper":
      return { title: T.noHelperTitle, body: T.noHelperBody, values: {}, action: "use-api-key" };
    case "no-key":
      return { title: T.noKeyTitle, body: T.noKeyBody, values: {}, action: "add-api-key" };
    case "download-failed":
      return {
        title: T.downloadFailedTitle,
        body: T.downloadFailedBody,
        values: { model: modelLabel(readiness.model), error: readiness.error },
        action: "retry",
      };
    case "start-failed":
      return { title: T.startFailedTitle, body: T.startFailedBody, values: { error: readiness.error }, action: "retry" };
    default:
      return null;
  }
}

// The pill's idle hint: the card's title, with the percentage while the
// model downloads and the download reports one.
export function readinessHint(readiness: TranscriptionReadiness): { text: MessageDescriptor; values: MessageValues } | null {
  if (readiness.kind === "downloading" && readiness.progress !== null)
    return { text: READINESS_TEXT.downloadingHint, values: { progress: readiness.progress } };
  const words = readinessWords(readiness, (model) => model);
  return words ? { text: words.title, values: {} } : null;
}
