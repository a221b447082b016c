// The web views' preferred languages read from the system locale variables.
#include <gtest/gtest.h>

#include <map>

#include "framework/preferred_languages.h"

namespace lorvo::framework {
namespace {

using Env = std::map<std::string, std::string>;

// Feeds preferred_languages a map in place of the process environment and compares the language
// tags it gives. LANGUAGE is read first, as a list split at colons; if it yields nothing, the
// first non-empty variable of LC_ALL, LC_MESSAGES and LANG decides alone.
std::vector<std::string> languages_for(const Env& env) {
  return preferred_languages([&](const char* name) -> const char* {
    auto found = env.find(name);
    // The pointer refers into env, which outlives the call; an unset name gives null, as getenv
    // does.
    return found == env.end() ? nullptr : found->second.c_str();
  });
}

// zh_TW.UTF-8 loses its encoding and turns _ into -, giving zh-TW; repeats and empty entries are
// dropped. C and POSIX name no language, so LC_ALL=C.UTF-8 gives an empty list although LANG is
// set.
TEST(PreferredLanguages, follow_language_list_then_the_first_set_locale_variable) {
  struct Case {
    Env env;
    std::vector<std::string> expected;
  } cases[] = {
      {{{"LANGUAGE", "pt_BR"}}, {"pt-BR"}},
      {{{"LANGUAGE", "pt_BR:pt:en_US"}, {"LANG", "de_DE.UTF-8"}}, {"pt-BR", "pt", "en-US"}},
      {{{"LANGUAGE", "zh_TW.UTF-8:zh_CN@stroke"}}, {"zh-TW", "zh-CN"}},
      {{{"LANGUAGE", "::fr_FR::"}}, {"fr-FR"}},
      {{{"LANGUAGE", "de:de:de_AT"}}, {"de", "de-AT"}},
      {{{"LANGUAGE", "pt_br"}}, {"pt-br"}},
      {{{"LANGUAGE", "C:POSIX"}, {"LANG", "it_IT.UTF-8"}}, {"it-IT"}},
      {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {{{"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"ko-KR"}},
      {{{"LC_ALL", "es_ES@euro"}, {"LC_MESSAGES", "ko_KR"}, {"LANG", "de_DE"}}, {"es-ES"}},
      {{{"LC_ALL", ""}, {"LANG", "fr_CA.ISO-8859-1"}}, {"fr-CA"}},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {}},
      {{{"LANG", "POSIX"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::string described;
    for (const auto& [name, value] : c.env) described += name + "=" + value + " ";
    EXPECT_EQ(languages_for(c.env), c.expected) << described;
  }
}

}  // namespace
}  // namespace lorvo::framework
