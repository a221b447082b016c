// Scope patterns for URLs and paths that a page may reach through a plugin.
// A URL is parsed and rebuilt from its scheme, host, explicit port, path and
// query before it is matched, so user information ("http://localhost:1@host")
// or odd spellings cannot pass a pattern meant for another host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvo::framework::url_scope {

enum class Star {
  kWithinPart,  // "*" stops at "/", "**" matches anything
  kAnything,    // "*" matches anything
};

// Glob match of `text` against `pattern`.
bool glob_match(std::string_view pattern, std::string_view text, Star star);

// "scheme://host[:port]/path[?query]" with scheme and host in lower case; none
// when the text is not an absolute URL with a host.
std::optional<std::string> normalize_http_url(std::string_view url);

// The HTTP plugin's check: the normalized URL matches one of the patterns.
bool http_allowed(const std::vector<std::string>& patterns, std::string_view url);

// The opener's URL check: any pattern matches the URL as given.
bool url_allowed(const std::vector<std::string>& patterns, std::string_view url);

// The opener's path check: patterns start with a base folder placeholder
// ("$APPLOG"); `bases` gives each placeholder's folder. The path is made
// absolute and free of "." and ".." and symbolic links before matching.
struct PathBase {
  std::string placeholder;
  std::filesystem::path dir;
};
bool path_allowed(const std::vector<std::string>& patterns, const std::vector<PathBase>& bases,
                  const std::filesystem::path& path);

}  // namespace lorvo::framework::url_scope
