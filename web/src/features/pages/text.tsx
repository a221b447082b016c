// Texts of the dashboard pages: each carries its English text and takes its
// catalogue id from that text by the catalogue's id rule, in views (<T>) and
// in code outside them (text()).
import { Message, messageId, type MessageValues } from "../../i18n";

export { text } from "../dictation/text";

// `id` only where the id rule would give two texts the same id.
export function T({ en, id, values }: { en: string; id?: string; values?: MessageValues }) {
  return <Message id={id ?? messageId(en)} defaultMessage={en} values={values} />;
}

// A value that is a catalogue text (named by its English) or shown as it is.
export function Shown({ value }: { value: { text: string } | { en: string } }) {
  return "text" in value ? <>{value.text}</> : <T en={value.en} />;
}
