// Reading the update manifest and checking update addresses (see manifest.h).
#include "system/update/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "system/update/version.h"

namespace lorvo::system::update {
namespace {

// Turns a manifest body into the release for one platform, fills placeholders in endpoint
// addresses and decides which addresses may be contacted. The parser stops at the first missing or
// malformed required field with a message naming it, while the optional texts are simply left out.
// The address check works on the scheme and on a host cut out of the URL by hand, both lower-cased
// so that letter case makes no difference.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The search resumes after the inserted text, so a value that itself contains `from` is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A value of another type counts as missing: "notes": 5 gives nothing, not an error.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The host of an absolute URL, lower-cased, without port, user or brackets.
std::string host_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // Brackets are handled before the port, because an IPv6 address has colons of its own:
  // "[::1]:8080" gives ::1.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : lower(rest.substr(1, close - 1));
  }
  return lower(rest.substr(0, rest.find(':')));
}

}  // namespace

Result<Release> parse_manifest(std::string_view body, std::string_view platform) {
  // With exceptions turned off, malformed JSON comes back as a discarded value.
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    return fail("the update manifest is not a JSON object");
  Release release;
  auto version = optional_text(manifest, "version");
  if (!version) return fail("the update manifest has no \"version\"");
  // The updater dereferences the parsed version of a returned release without testing it, so this
  // check must stay.
  if (!parse_semver(*version))
    return fail(
        fmt::format("the update manifest's version `{}` is not a semantic version", *version));
  release.version = *version;
  release.notes = optional_text(manifest, "notes");
  release.pub_date = optional_text(manifest, "pub_date");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("the update manifest has no \"platforms\"");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return fail(fmt::format("the update manifest has no release for {}", platform));
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  if (!url || url->empty())
    return fail(fmt::format("the update manifest's {} release has no \"url\"", platform));
  if (!signature || signature->empty())
    return fail(fmt::format("the update manifest's {} release has no \"signature\"", platform));
  release.url = *url;
  release.signature = *signature;
  // Moved last, because `platforms` and `entry` are iterators into the manifest.
  release.raw = std::move(manifest);
  return release;
}

std::string expand_endpoint(std::string_view endpoint, std::string_view target,
                            std::string_view arch, std::string_view current_version) {
  std::string url(endpoint);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{current_version}}", current_version);
  return url;
}

Status check_address(std::string_view url) {
  // Without "://" this takes the whole text; the next test refuses such input before the scheme is
  // used.
  std::string scheme = lower(url.substr(0, url.find("://")));
  if (url.find("://") == std::string_view::npos || host_of(url).empty())
    return fail(fmt::format("`{}` is not an absolute address", url));
  if (scheme == "https") return {};
  std::string host = host_of(url);
  if (scheme == "http" && (host == "127.0.0.1" || host == "::1" || host == "localhost")) return {};
  return fail(
      fmt::format("refusing the update address `{}`: updates travel over https only (plain http "
                  "only to this machine)",
                  url));
}

}  // namespace lorvo::system::update
