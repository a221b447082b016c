// The compiled-in catalogues, one per locale. Every catalogue holds the same
// ids; a text that has no translation yet holds the English text.
import type { Locale } from "../locale";
import en from "./en.json";
import es from "./es.json";
import fr from "./fr.json";
import de from "./de.json";
import pt from "./pt.json";
import ptBR from "./pt-BR.json";
import it from "./it.json";
import zhTW from "./zh-TW.json";
import zhCN from "./zh-CN.json";
import ko from "./ko.json";

export type Catalogue = Record<string, string>;

export const CATALOGUES: Record<Locale, Catalogue> = {
  en,
  es,
  fr,
  de,
  pt,
  "pt-BR": ptBR,
  it,
  "zh-TW": zhTW,
  "zh-CN": zhCN,
  ko,
};
