/*
 * Decides whether a URL or path falls within a list of glob patterns. The HTTP check matches a URL
 * rebuilt from its parsed parts, the path check matches a resolved path against patterns with
 * their placeholder expanded, and the plain URL check matches the text as given. All three end in
 * match_from, and a URL or path that cannot be parsed or resolved is refused.
 */
#include "framework/url_scope.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace lorvo::framework::url_scope {
namespace {

bool match_from(std::string_view p, std::string_view t, Star star) {
  while (!p.empty()) {
    if (p[0] == '*') {
      bool deep = star == Star::kAnything || (p.size() > 1 && p[1] == '*');
      std::string_view rest = p.substr(p.size() > 1 && p[1] == '*' ? 2 : 1);
      for (size_t i = 0; i <= t.size(); ++i) {
        if (match_from(rest, t.substr(i), star)) return true;
        if (i < t.size() && !deep && t[i] == '/') return false;
      }
      return false;
    }
    if (t.empty() || p[0] != t[0]) return false;
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  return t.empty();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  // An absent part is reported as an error code, so a missing port or query becomes nullopt here.
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, Star star) {
  return match_from(pattern, text, star);
}

std::optional<std::string> normalize_http_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  std::string owned(text);
  // No default scheme is requested, so "example.com/x" is refused, while schemes this libcurl
  // cannot transfer still parse.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  std::string out = lower(*scheme) + "://" + lower(*host);
  if (auto port = part(url.get(), CURLUPART_PORT)) out += ":" + *port;
  out += part(url.get(), CURLUPART_PATH).value_or("/");
  if (auto query = part(url.get(), CURLUPART_QUERY)) out += "?" + *query;
  return out;
}

bool http_allowed(const std::vector<std::string>& patterns, std::string_view url) {
  auto normalized = normalize_http_url(url);
  if (!normalized) return false;
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    return glob_match(p, *normalized, Star::kWithinPart);
  });
}

bool url_allowed(const std::vector<std::string>& patterns, std::string_view url) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, url, Star::kAnything); });
}

bool path_allowed(const std::vector<std::string>& patterns, const std::vector<PathBase>& bases,
                  const std::filesystem::path& path) {
  std::error_code ec;
  if (!path.is_absolute()) return false;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  for (const auto& pattern : patterns) {
    for (const auto& base : bases) {
      if (pattern.rfind(base.placeholder, 0) != 0) continue;
      // The base is resolved like the path; otherwise a base reached through a symbolic link would
      // never match. A base that fails to resolve is skipped and the others still count.
      auto dir = std::filesystem::weakly_canonical(base.dir, ec);
      if (ec) continue;
      std::string expanded = dir.string() + pattern.substr(base.placeholder.size());
      if (glob_match(expanded, resolved.string(), Star::kWithinPart)) return true;
    }
  }
  return false;
}

}  // namespace lorvo::framework::url_scope
