// The places of the interface as texts name them ("Transcription › Speech
// to text"): each step is the catalogue entry of the label the screen shows
// there, so a text that sends the user somewhere uses the words on the
// screen, in every locale, whatever the translators call them.
import { formatMessage, type MessageDescriptor } from ".";

export const PLACE = {
  transcription: { id: "transcription", defaultMessage: "Transcription" },
  speechToText: { id: "speech_to_text", defaultMessage: "Speech to text" },
  rewriting: { id: "rewriting", defaultMessage: "Rewriting" },
  tone: { id: "tone", defaultMessage: "Tone" },
  settings: { id: "settings", defaultMessage: "Settings" },
  diagnostics: { id: "diagnostics", defaultMessage: "Diagnostics" },
  assistantMode: { id: "assistant_mode", defaultMessage: "Assistant mode" },
  retranscribeAudio: { id: "retranscribe_audio", defaultMessage: "Retranscribe audio" },
} satisfies Record<string, MessageDescriptor>;

export const PLACE_SEPARATOR = " › ";

export type Format = (descriptor: MessageDescriptor) => string;

export function placeName(steps: MessageDescriptor[], format: Format = formatMessage): string {
  return steps.map((step) => format(step)).join(PLACE_SEPARATOR);
}
