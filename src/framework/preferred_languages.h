// The languages the web views prefer, taken from the locale variables that
// gettext reads. WebKit's own default does not give tags the interface can
// match ("C" under a C message locale, and the region lower-cased in some
// releases), while the interface picks its catalogue by an exact,
// case-sensitive match first; so the list is built here, keeping the region
// as the system spells it ("pt-BR").
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lorvo::framework {

// Looks up one environment variable; null when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

// LANGUAGE's colon-separated list when it names any language, else the first
// set one of LC_ALL, LC_MESSAGES and LANG. Each entry loses its codeset
// (".UTF-8") and modifier ("@euro"), "_" becomes "-", and "C"/"POSIX" and
// repeated entries are left out. Empty when nothing names a language.
std::vector<std::string> preferred_languages(const EnvLookup& getenv);

// The same, read from this process's environment.
std::vector<std::string> preferred_languages_from_environment();

}  // namespace lorvo::framework
