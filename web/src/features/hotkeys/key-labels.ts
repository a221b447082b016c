// Key names as the keyboards of a locale print them: a German keyboard says
// "Strg" and "Leertaste", a French one "Maj" and "Espace". Locales whose
// keyboards carry the English names (Chinese, Korean) keep them.
import { browserLocale, type Locale } from "../../i18n";
import type { AppState } from "../../state/store";
import { resolveHotkeyCombos } from "./combos";
import { formatKeyLabel, type Combo, type Platform } from "./keys";

const LABELS: Partial<Record<Locale, Record<string, string>>> = {
  de: { Ctrl: "Strg", Space: "Leertaste", Shift: "Umschalt", Enter: "Eingabe", Delete: "Entf", Backspace: "Rücktaste", Insert: "Einfg", Esc: "Esc" },
  fr: { Space: "Espace", Shift: "Maj", Enter: "Entrée", Delete: "Suppr", Backspace: "Retour arrière", Insert: "Inser", Esc: "Échap" },
  es: { Space: "Espacio", Shift: "Mayús", Enter: "Intro", Delete: "Supr", Backspace: "Retroceso", Insert: "Insert", Esc: "Esc" },
  it: { Space: "Spazio", Shift: "Maiusc", Enter: "Invio", Delete: "Canc", Backspace: "Backspace", Insert: "Ins", Esc: "Esc" },
  pt: { Space: "Espaço", Delete: "Delete", Esc: "Esc" },
  "pt-BR": { Space: "Espaço", Esc: "Esc" },
};

export function localKeyLabel(label: string, locale: Locale): string {
  return LABELS[locale]?.[label] ?? label;
}

// Each key of a combo as the locale's keyboard prints it.
function localKeys(combo: Combo, platform: Platform, locale: Locale): string[] {
  return combo.map((key) => localKeyLabel(formatKeyLabel(key, platform), locale));
}

// The first combo of an action as one text ("Strg+Umschalt+Esc"), or null
// when the action has none.
export function hotkeyText(
  state: Pick<AppState, "hotkeyById">,
  action: string,
  platform: Platform,
  locale: Locale = browserLocale(),
): string | null {
  const combo = resolveHotkeyCombos(state, action, platform)[0];
  if (!combo || combo.length === 0) return null;
  return localKeys(combo, platform, locale).join("+");
}

// A combo as the pill's hint names it ("Strg + Leertaste").
export function localComboText(combo: Combo, platform: Platform, locale: Locale = browserLocale()): string {
  return localKeys(combo, platform, locale).join(" + ");
}
