// The dictation languages: every code a recording can be transcribed in, in
// the picker's order, with the name each language gives itself. "auto" lets
// the speech service detect the language; the five regional codes narrow a
// base language for the services that distinguish them.

export const KEYBOARD_LAYOUT = "keyboard-layout";

export const DICTATION_LANGUAGES: readonly (readonly [code: string, name: string])[] = [
  ["auto", "Auto-detect"],
  ["en", "English"],
  ["es", "Español"],
  ["de", "Deutsch"],
  ["zh", "中文"],
  ["zh-TW", "中文 (台灣)"],
  ["zh-HK", "中文 (香港)"],
  ["zh-CN", "中文 (简体)"],
  ["ru", "Русский"],
  ["ko", "한국어"],
  ["fr", "Français"],
  ["ja", "日本語"],
  ["pt", "Português"],
  ["pt-PT", "Português (Portugal)"],
  ["pt-BR", "Português (Brasil)"],
  ["tr", "Türkçe"],
  ["pl", "Polski"],
  ["ca", "Català"],
  ["nl", "Nederlands"],
  ["ar", "العربية"],
  ["sv", "Svenska"],
  ["it", "Italiano"],
  ["id", "Bahasa Indonesia"],
  ["hi", "हिन्दी"],
  ["fi", "Suomi"],
  ["vi", "Tiếng Việt"],
  ["he", "עברית"],
  ["uk", "Українська"],
  ["el", "Ελληνικά"],
  ["ms", "Bahasa Melayu"],
  ["cs", "Čeština"],
  ["ro", "Română"],
  ["da", "Dansk"],
  ["hu", "Magyar"],
  ["ta", "தமிழ்"],
  ["no", "Norsk"],
  ["th", "ไทย"],
  ["ur", "اردو"],
  ["hr", "Hrvatski"],
  ["bg", "Български"],
  ["lt", "Lietuvių"],
  ["la", "Latina"],
  ["mi", "Māori"],
  ["ml", "മലയാളം"],
  ["cy", "Cymraeg"],
  ["sk", "Slovenčina"],
  ["te", "తెలుగు"],
  ["fa", "فارسی"],
  ["lv", "Latviešu"],
  ["bn", "বাংলা"],
  ["sr", "Српски"],
  ["az", "Azərbaycan"],
  ["sl", "Slovenščina"],
  ["kn", "ಕನ್ನಡ"],
  ["et", "Eesti"],
  ["mk", "Македонски"],
  ["br", "Brezhoneg"],
  ["eu", "Euskara"],
  ["is", "Íslenska"],
  ["hy", "Հայերեն"],
  ["ne", "नेपाली"],
  ["mn", "Монгол"],
  ["bs", "Bosanski"],
  ["kk", "Қазақша"],
  ["sq", "Shqip"],
  ["sw", "Kiswahili"],
  ["gl", "Galego"],
  ["mr", "मराठी"],
  ["pa", "ਪੰਜਾਬੀ"],
  ["si", "සිංහල"],
  ["km", "ខ្មែរ"],
  ["sn", "Shona"],
  ["yo", "Yorùbá"],
  ["so", "Soomaali"],
  ["af", "Afrikaans"],
  ["oc", "Occitan"],
  ["ka", "ქართული"],
  ["be", "Беларуская"],
  ["tg", "Тоҷикӣ"],
  ["sd", "سنڌي"],
  ["gu", "ગુજરાતી"],
  ["am", "አማርኛ"],
  ["yi", "ייִדיש"],
  ["lo", "ລາວ"],
  ["uz", "Oʻzbek"],
  ["fo", "Føroyskt"],
  ["ht", "Kreyòl Ayisyen"],
  ["ps", "پښتو"],
  ["tk", "Türkmen"],
  ["nn", "Nynorsk"],
  ["mt", "Malti"],
  ["sa", "संस्कृतम्"],
  ["lb", "Lëtzebuergesch"],
  ["my", "မြန်မာ"],
  ["bo", "བོད་སྐད་"],
  ["tl", "Tagalog"],
  ["mg", "Malagasy"],
  ["as", "অসমীয়া"],
  ["tt", "Татар"],
  ["haw", "ʻŌlelo Hawaiʻi"],
  ["ln", "Lingála"],
  ["ha", "Hausa"],
  ["ba", "Башҡорт"],
  ["jw", "Basa Jawa"],
  ["su", "Basa Sunda"],
  ["yue", "粵語"],
];

export const DICTATION_LANGUAGE_CODES: readonly string[] = DICTATION_LANGUAGES.map(([code]) => code);
const NAMES = new Map(DICTATION_LANGUAGES);

export const REGIONAL_CODES: readonly string[] = ["zh-TW", "zh-HK", "zh-CN", "pt-PT", "pt-BR"];

export function isDictationLanguage(code: string): boolean {
  return NAMES.has(code);
}

// A base code: one of the speech models' own languages ("auto" and the
// regional codes are not).
export function isBaseLanguage(code: string): boolean {
  return NAMES.has(code) && code !== "auto" && !code.includes("-");
}

export function languageName(code: string): string | undefined {
  return NAMES.get(code);
}

// The language picker: "Keyboard layout" first, then the table.
export function languagePickerCodes(): string[] {
  return [KEYBOARD_LAYOUT, ...DICTATION_LANGUAGE_CODES];
}
