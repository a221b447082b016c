// The records of sign-in: what Google's token endpoint answers, its signing
// keys and ID-token claims (read with the records' JSON reader), and the two
// payloads the sign-in events carry to the web interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utils/json_read.h"
#include "utils/result.h"

namespace lorvo::domain {

struct TokenResponse {
  std::string access_token;
  int64_t expires_in = 0;
  std::optional<std::string> refresh_token;
  std::string scope;
  std::string token_type;
  std::string id_token;
};

struct GoogleJwk {
  std::string kid;
  std::string n;
  std::string e;
};

struct GoogleJwks {
  std::vector<GoogleJwk> keys;
};

// One audience text or a list of them.
using Audience = std::variant<std::string, std::vector<std::string>>;

struct GoogleIdTokenClaims {
  std::string iss;
  std::string sub;
  Audience aud;
  int64_t exp = 0;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> picture;
};

Result<TokenResponse> read_token_response(const commands::json& value);
Result<GoogleJwks> read_google_jwks(const commands::json& value);
Result<GoogleIdTokenClaims> read_google_id_token_claims(const commands::json& value);

struct GoogleUserInfo {
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> picture;
};

struct GoogleAuthEventPayload {
  std::string id_token;
  std::string access_token;
  std::optional<std::string> refresh_token;
  int64_t expires_in = 0;
  std::string token_type;
  GoogleUserInfo user;
};

struct EnterpriseOidcPayload {
  std::string token;
  std::string refresh_token;
  std::string state;
  std::string auth_id;
  std::string email;
};

commands::json to_json(const GoogleAuthEventPayload& payload);
commands::json to_json(const EnterpriseOidcPayload& payload);

}  // namespace lorvo::domain

namespace lorvo::commands {
template <>
struct JsonRead<domain::GoogleJwk> {
  static Result<domain::GoogleJwk> read(const json& v);
};
template <>
struct JsonRead<domain::Audience> {
  static Result<domain::Audience> read(const json& v);
};
}  // namespace lorvo::commands
