// Every text the interface shows goes through here: views use <Message> (or
// useIntl inside the provider), code outside views calls formatMessage, which
// makes a formatter on the spot with the same locale choice. Each use carries
// its English text as the default for ids a catalogue lacks.
import { createElement, type ReactNode } from "react";
import { createIntl, createIntlCache, FormattedMessage, IntlProvider, type IntlShape } from "react-intl";
import { browserLocale, type Locale } from "./locale";
import { CATALOGUES } from "./messages";

export { browserLocale, chooseLocale, messageId, LOCALES, type Locale } from "./locale";

export interface MessageDescriptor {
  id: string;
  defaultMessage: string;
}

export type MessageValues = Record<string, string | number | boolean | Date | null | undefined>;

const cache = createIntlCache();
const formatters = new Map<Locale, IntlShape>();

export function intlFor(locale: Locale): IntlShape {
  let intl = formatters.get(locale);
  if (!intl) {
    intl = createIntl(
      { locale, defaultLocale: "en", messages: CATALOGUES[locale] ?? CATALOGUES.en, onError: () => undefined },
      cache,
    );
    formatters.set(locale, intl);
  }
  return intl;
}

export function formatMessage(descriptor: MessageDescriptor, values?: MessageValues): string {
  return intlFor(browserLocale()).formatMessage(descriptor, values) as string;
}

export function LocaleProvider({ children }: { children: ReactNode }) {
  const locale = browserLocale();
  return createElement(
    IntlProvider,
    { locale, defaultLocale: "en", messages: CATALOGUES[locale] ?? CATALOGUES.en, onError: () => undefined },
    children,
  );
}

export function Message(props: MessageDescriptor & { values?: MessageValues }) {
  return createElement(FormattedMessage, props);
}
