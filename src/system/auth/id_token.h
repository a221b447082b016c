// Checking a Google ID token before its user is reported signed in: the
// header's key id picks a key from Google's published key set, the RS256
// signature is verified with OpenSSL from the key's modulus and exponent, the
// expiry (60 s leeway) and audience are checked, then the issuer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "domain/sign_in.h"
#include "system/http/http_client.h"
#include "utils/result.h"

namespace lorvo::system::google_oauth {

inline constexpr int64_t kExpiryLeewaySeconds = 60;

// The key id of a token's header; errors carry the full texts.
Result<std::string> read_token_kid(const std::string& token);

// Steps after the key set has been downloaded: `jwks_body` is the response
// body, `now` seconds since the epoch.
Result<domain::GoogleIdTokenClaims> verify_with_key_set(const std::string& token, const std::string& kid,
                                                        const std::string& jwks_body,
                                                        const std::string& client_id, const std::string& issuer,
                                                        int64_t now);

// The whole check: header, key-set download from `certs_url` with `client`,
// then verify_with_key_set at the current time.
Result<domain::GoogleIdTokenClaims> verify_id_token(http::HttpClient& client, const std::string& token,
                                                    const std::string& client_id, const std::string& certs_url,
                                                    const std::string& issuer);

}  // namespace lorvo::system::google_oauth
