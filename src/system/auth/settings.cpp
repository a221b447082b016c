/*
 * Builds the set of sign-in addresses, reading the environment afresh on each call and falling
 * back to built-in defaults.
 */
#include "system/auth/settings.h"

#include <cstdlib>

namespace lorvo::system::auth {
namespace {

// A variable that is set but empty counts as unset, so it cannot blank out an address.
std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace

SignInEndpoints sign_in_endpoints() {
  SignInEndpoints out;
  out.google_authorize_url = setting("LORVO_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth");
  out.google_token_url = setting("LORVO_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token");
  out.google_certs_url = setting("LORVO_GOOGLE_CERTS_URL", "https://www.googleapis.com/oauth2/v3/certs");
  out.google_issuer = setting("LORVO_GOOGLE_ISSUER", "accounts.google.com");
  out.anthropic_api_base = setting("LORVO_ANTHROPIC_API_BASE", "https://api.anthropic.com");
  while (!out.anthropic_api_base.empty() && out.anthropic_api_base.back() == '/') out.anthropic_api_base.pop_back();
  return out;
}

}  // namespace lorvo::system::auth
