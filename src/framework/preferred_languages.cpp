/*
 * Turns locale variables into an ordered list of language tags. Each raw value passes through
 * language_tag and then add_unique, which drops empty and repeated tags, so the first mention
 * fixes a language's rank. The lookup is a parameter, so the rules do not depend on the real
 * environment.
 */
#include "framework/preferred_languages.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace lorvo::framework {

namespace {

// "pt_BR.UTF-8@euro" → "pt-BR"; empty for the C locale or an empty entry.
std::string language_tag(std::string_view locale) {
  // Cutting comes before the comparison, so "C.UTF-8" is dropped just like "C".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

void add_unique(std::vector<std::string>& list, std::string tag) {
  if (tag.empty() || std::find(list.begin(), list.end(), tag) != list.end()) return;
  list.push_back(std::move(tag));
}

}  // namespace

std::vector<std::string> preferred_languages(const EnvLookup& getenv) {
  std::vector<std::string> languages;
  if (const char* list = getenv("LANGUAGE")) {
    std::string_view rest = list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add_unique(languages, language_tag(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (!languages.empty()) return languages;
  }
  // The first non-empty variable decides even when it names no language: LC_ALL=C with LANG=de_DE
  // gives an empty list.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    add_unique(languages, language_tag(value));
    break;
  }
  return languages;
}

std::vector<std::string> preferred_languages_from_environment() {
  return preferred_languages([](const char* name) { return std::getenv(name); });
}

}  // namespace lorvo::framework
