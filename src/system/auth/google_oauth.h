// Google sign-in for a desktop client: authorization code with PKCE (S256)
// answered on a loopback callback, the code exchanged at the token endpoint,
// the ID token verified, and the tokens with the user's profile returned for
// the sign-in event. Nothing is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "domain/sign_in.h"
#include "state/google_oauth.h"
#include "system/auth/browser.h"
#include "system/auth/callback_server.h"
#include "system/auth/settings.h"
#include "system/http/http_client.h"
#include "utils/result.h"

namespace lorvo::system::google_oauth {

inline constexpr std::chrono::seconds kCallbackDeadline{120};
inline constexpr const char* kUserAgent = "lorvo-desktop";
inline constexpr const char* kNotConfigured =
    "Google OAuth client id/secret not configured. Set LORVO_GOOGLE_CLIENT_ID and LORVO_GOOGLE_CLIENT_SECRET.";

std::string build_authorization_url(const std::string& authorize_endpoint, const std::string& client_id,
                                    const std::string& redirect_uri, const std::string& code_challenge,
                                    const std::string& state);

// Returns the authorization code.
Result<std::string> run_local_http_server(auth::LoopbackListener listener, std::string expected_state,
                                          std::chrono::steady_clock::duration deadline);

Result<domain::TokenResponse> exchange_code_for_tokens(http::HttpClient& client, const std::string& token_url,
                                                       const state::oauth::GoogleOAuthConfig& config,
                                                       const std::string& code, const std::string& verifier,
                                                       const std::string& redirect_uri);

// The client of one attempt: connect and total time-outs, the CA setting.
Result<std::shared_ptr<http::HttpClient>> sign_in_http_client();

// The whole attempt; blocks until done or the deadline.
Result<domain::GoogleAuthEventPayload> start_google_oauth(const auth::OpenUrl& open,
                                                          const state::oauth::GoogleOAuthConfig& config,
                                                          const auth::SignInEndpoints& endpoints,
                                                          std::chrono::steady_clock::duration deadline =
                                                              kCallbackDeadline);

}  // namespace lorvo::system::google_oauth
