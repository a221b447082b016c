// The catalogues as the overlay windows' bundle holds them: only the one of
// the current locale, loaded before the page's first render. A locale not
// loaded here has no entry, so its texts fall back to their English
// defaults, as an id missing from a catalogue does.
import type { Locale } from "./locale";
import { browserLocale } from "./locale";

export type Catalogue = Record<string, string>;

const locale = browserLocale();
const loaders = import.meta.glob<Catalogue>("./messages/*.json", { import: "default" });
const load = loaders[`./messages/${locale}.json`];

export const CATALOGUES: Partial<Record<Locale, Catalogue>> = load ? { [locale]: await load() } : {};
