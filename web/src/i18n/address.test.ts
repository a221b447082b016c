// One form of address per catalogue. German speaks to the user as "Sie", as
// the desktop's own German does; the other languages with a formal and an
// informal form keep to the one their catalogue chose (French "vous",
// Spanish and Italian "tu", European Portuguese the formal third person,
// Brazilian Portuguese "você", Chinese 你). Each pattern finds the other form:
// its pronouns and the imperatives that give it away at a sentence's start.
import { describe, expect, it } from "vitest";
import { CATALOGUES } from "./messages";
import type { Locale } from "./locale";

// Word edges that know letters beyond ASCII ("\b" splits "Bêta" into words).
const EDGE_BEFORE = String.raw`(?<![\p{L}\p{N}_])`;
const EDGE_AFTER = String.raw`(?![\p{L}\p{N}_])`;
const START = String.raw`(?:^|[.!?:;–]\s+|\d\.\s+)`;
const words = (list: string) => `${EDGE_BEFORE}(?:${list})${EDGE_AFTER}`;
const imperatives = (list: string) => `${START}(?:${list})${EDGE_AFTER}`;
const pattern = (parts: string[], flags: string) => new RegExp(parts.join("|"), flags);

const OTHER_FORM: Partial<Record<Locale, RegExp>> = {
  de: pattern(
    [
      words("du|dich|dir|dein|deine|deinem|deinen|deiner|deines|kannst|hast|bist|willst|möchtest|musst"),
      imperatives(
        "Öffne|Wähle|Füge|Drücke|Lade|Gib|Sprich|Halte|Nimm|Teste|Starte|Kopple|Passe|Verbinde|Sag|Lies|Klicke|Tippe|Schreib|Versuche|Achte|Aktiviere|Lege|Kopiere|Prüfe|Warte|Entferne|Komm|Fang|Beginne|Diktiere|Folge|Nutze|Verwende|Bitte versuche",
      ),
    ],
    "iu",
  ),
  fr: pattern([words("tu|toi|te|tes|ta"), `${EDGE_BEFORE}t[’']`], "iu"),
  es: pattern(
    [
      words("usted|ustedes"),
      imperatives(
        "Pulse|Elija|Escriba|Intente|Compruebe|Abra|Vuelva|Seleccione|Introduzca|Haga|Asegúrese|Espere|Reinicie|Añada|Guarde|Utilice|Pegue|Copie|Ejecute|Descargue|Inicie|Conecte|Revise|Pruebe|Diga|Hable|Mantenga",
      ),
    ],
    "u",
  ),
  it: pattern(
    [
      words("Lei|Suo|Sua|Suoi|Sue"),
      imperatives(
        "Prema|Scelga|Scriva|Riprovi|Controlli|Apra|Torni|Selezioni|Inserisca|Faccia|Attenda|Riavvii|Aggiunga|Salvi|Usi|Utilizzi|Incolli|Esegua|Scarichi|Configuri|Avvii|Colleghi|Verifichi|Provi|Dica|Parli|Tenga",
      ),
    ],
    "u",
  ),
  pt: pattern(
    [words("tu|teu|tua|teus|tuas|contigo"), imperatives("Escolhe|Tenta|Seleciona|Adiciona|Cola|Copia|Executa|Transfere|Reinicia|Prime|Carrega|Introduz|Volta")],
    "iu",
  ),
  "pt-BR": pattern(
    [words("tu|teu|tua|teus|tuas|contigo"), imperatives("Escolhe|Tenta|Seleciona|Adiciona|Cola|Copia|Executa|Baixa|Reinicia|Pressiona|Clica|Digita|Volta")],
    "iu",
  ),
  "zh-CN": /您/u,
  "zh-TW": /您/u,
};

// Texts written to a language model, not to the user: an example of the
// prompt style's output and the placeholder of a style's prompt.
const TO_THE_MODEL = new Set(["find_out_why_the_first_word_is_dropped_when_dictated_text_is", "make_it_sound_like_a_professional_but_friendly_email_use_jar"]);

describe("form of address", () => {
  it.each([
    ["de", "Bitte versuche es erneut.", true],
    ["de", "Möchtest du den Schlüssel löschen?", true],
    ["de", "Öffnen Sie die App. Wähle einen Ton.", true],
    ["de", "Bitte versuchen Sie es erneut.", false],
    ["fr", "Veux-tu supprimer ce ton ?", true],
    ["fr", "Ajoutez d’autres tons depuis la page Ton.", false],
    ["fr", "Bêta", false],
    ["es", "Intente de nuevo.", true],
    ["es", "Vuelve a intentarlo.", false],
    ["it", "Riprovi più tardi.", true],
    ["zh-CN", "请您重试。", true],
  ] as const)("in %s %j is the other form: %s", (locale, text, other) => {
    expect(OTHER_FORM[locale]!.test(text)).toBe(other);
  });

  it.each(Object.keys(OTHER_FORM) as Locale[])("%s keeps to one form", (locale) => {
    const pattern = OTHER_FORM[locale]!;
    const other = Object.entries(CATALOGUES[locale]).filter(([id, text]) => !TO_THE_MODEL.has(id) && pattern.test(text));
    expect(other).toEqual([]);
  });
});
