// Texts shown outside views (toasts, notices): each carries its English text
// as the default and takes its id from that text by the catalogue's id rule.
import { formatMessage, messageId, type MessageValues } from "../../i18n";

export function text(english: string, values?: MessageValues): string {
  return formatMessage({ id: messageId(english), defaultMessage: english }, values);
}
