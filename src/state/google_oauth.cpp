/*
 * Builds the sign-in's client configuration from the environment, all or nothing: one value
 * without the other gives none.
 */
#include "state/google_oauth.h"

#include <cstdlib>
#include <string_view>

namespace lorvo::state::oauth {
namespace {

std::optional<std::string> trimmed_env(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string_view value(raw);
  // A fixed set of ASCII blanks, so trimming does not depend on the locale.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  // A value of blanks alone has shrunk to nothing here and counts as unset.
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<GoogleOAuthConfig> GoogleOAuthConfig::from_env() {
  auto id = trimmed_env("LORVO_GOOGLE_CLIENT_ID");
  auto secret = trimmed_env("LORVO_GOOGLE_CLIENT_SECRET");
  if (!id || !secret) return std::nullopt;
  return GoogleOAuthConfig{std::move(*id), std::move(*secret)};
}

}  // namespace lorvo::state::oauth
