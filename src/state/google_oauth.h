// The Google client the sign-in uses, read once at start from
// LORVO_GOOGLE_CLIENT_ID and LORVO_GOOGLE_CLIENT_SECRET (trimmed; both must
// be non-empty) and kept as managed state for the life of the process.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lorvo::state::oauth {

struct GoogleOAuthConfig {
  std::string client_id;
  std::string client_secret;

  static std::optional<GoogleOAuthConfig> from_env();
};

struct GoogleOAuthStateInner {
  std::optional<GoogleOAuthConfig> config;
};

}  // namespace lorvo::state::oauth

namespace lorvo::state {

struct GoogleOAuthState {
  std::shared_ptr<const oauth::GoogleOAuthStateInner> inner;
};

}  // namespace lorvo::state
