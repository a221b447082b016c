// The dictation languages with their display names, in the order the
// pickers list them. The base names are also the language names the
// post-processing and translation instructions use.

export const DICTATION_LANGUAGES: [code: string, name: string][] = [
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

const NAMES = new Map(DICTATION_LANGUAGES);

// The code itself when it is in the table, else its part before the first
// "-" when that is; anything else is refused.
export function validateDictationLanguage(code: string): string {
  if (NAMES.has(code)) return code;
  const base = code.split("-")[0];
  if (NAMES.has(base)) return base;
  throw new Error(`Unsupported dictation language: ${code}`);
}

export function isDictationLanguage(code: string): boolean {
  return NAMES.has(code) || NAMES.has(code.split("-")[0]);
}

export function dictationLanguageName(code: string): string | undefined {
  return NAMES.get(code);
}

// The name an instruction uses: "auto" asks for no translation; other codes
// are named by their part before the first "-", else by the code itself.
export function instructionLanguageName(code: string): string {
  if (code === "auto") return "the same language the transcript is already in — do not translate it";
  return NAMES.get(code.split("-")[0]) ?? code;
}
