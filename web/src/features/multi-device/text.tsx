// Texts of the multi-device views: each carries its English text and takes
// its catalogue id from it, as element (<T>) or as attribute text (useLabel).
import { useIntl } from "react-intl";
import { messageId, type MessageValues } from "../../i18n";

export { T } from "../pages/text";

export function useLabel(): (en: string, values?: MessageValues) => string {
  const intl = useIntl();
  return (en, values) => intl.formatMessage({ id: messageId(en), defaultMessage: en }, values as never) as string;
}
