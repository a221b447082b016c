// Texts of the dashboard pages: each carries its English text and takes its
// catalogue id from that text by the catalogue's id rule, in views (<T>) and
// in code outside them (text()).
import { Message, messageId, type MessageValues } from "../../i18n";

export { text } from "../dictation/text";

export function T({ en, values }: { en: string; values?: MessageValues }) {
  return <Message id={messageId(en)} defaultMessage={en} values={values} />;
}
