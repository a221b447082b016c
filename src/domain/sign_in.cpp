/*
 * Reads the JSON of a Google sign-in (token reply, key set, ID token claims) into records and
 * writes the sign-in payloads as JSON. Each record reader hands a table of fields to read_record,
 * while the JsonRead specialisations at the end serve nested values. Reading checks shape and type
 * only.
 */
#include "domain/sign_in.h"

#include "domain/record_reader.h"

namespace lorvo::domain {

// Missing fields are reported in table order: an object lacking both scope and id_token fails with
// "missing field `scope`".
Result<TokenResponse> read_token_response(const json& value) {
  static const std::vector<Field<TokenResponse>> fields = {
      field("access_token", &TokenResponse::access_token),
      field("expires_in", &TokenResponse::expires_in),
      field("refresh_token", &TokenResponse::refresh_token, Presence::kOptional),
      field("scope", &TokenResponse::scope),
      field("token_type", &TokenResponse::token_type),
      field("id_token", &TokenResponse::id_token),
  };
  return read_record(value, "TokenResponse", fields);
}

Result<GoogleJwks> read_google_jwks(const json& value) {
  static const std::vector<Field<GoogleJwks>> fields = {field("keys", &GoogleJwks::keys)};
  return read_record(value, "GoogleJwks", fields);
}

// Claims outside the table are skipped. The last three may be absent from an object, but being
// kOptional, not kDefaulted, they still need their places in the array form: four good elements
// fail with "invalid length 4".
Result<GoogleIdTokenClaims> read_google_id_token_claims(const json& value) {
  static const std::vector<Field<GoogleIdTokenClaims>> fields = {
      field("iss", &GoogleIdTokenClaims::iss),
      field("sub", &GoogleIdTokenClaims::sub),
      field("aud", &GoogleIdTokenClaims::aud),
      field("exp", &GoogleIdTokenClaims::exp),
      field("email", &GoogleIdTokenClaims::email, Presence::kOptional),
      field("name", &GoogleIdTokenClaims::name, Presence::kOptional),
      field("picture", &GoogleIdTokenClaims::picture, Presence::kOptional),
  };
  return read_record(value, "GoogleIdTokenClaims", fields);
}

json to_json(const GoogleAuthEventPayload& p) {
  json user = json::object();
  user["sub"] = p.user.sub;
  put_or_null(user, "email", p.user.email);
  put_or_null(user, "name", p.user.name);
  put_or_null(user, "picture", p.user.picture);
  json out = json::object();
  out["idToken"] = p.id_token;
  out["accessToken"] = p.access_token;
  put_or_null(out, "refreshToken", p.refresh_token);
  out["expiresIn"] = p.expires_in;
  out["tokenType"] = p.token_type;
  // Moved in last, since user is not used again.
  out["user"] = std::move(user);
  return out;
}

json to_json(const EnterpriseOidcPayload& p) {
  json out = json::object();
  out["token"] = p.token;
  out["refreshToken"] = p.refresh_token;
  out["state"] = p.state;
  out["authId"] = p.auth_id;
  out["email"] = p.email;
  return out;
}

}  // namespace lorvo::domain

namespace lorvo::commands {

Result<domain::GoogleJwk> JsonRead<domain::GoogleJwk>::read(const json& v) {
  static const std::vector<domain::Field<domain::GoogleJwk>> fields = {
      domain::field("kid", &domain::GoogleJwk::kid),
      domain::field("n", &domain::GoogleJwk::n),
      domain::field("e", &domain::GoogleJwk::e),
  };
  return domain::read_record(v, "GoogleJwk", fields);
}

// The audience may be one string or a list of strings: "app" takes the first branch, ["app","web"]
// the second. The errors of both attempts are dropped in favour of one text for the whole choice.
Result<domain::Audience> JsonRead<domain::Audience>::read(const json& v) {
  if (auto one = JsonRead<std::string>::read(v)) return domain::Audience(std::move(*one));
  if (auto many = JsonRead<std::vector<std::string>>::read(v)) return domain::Audience(std::move(*many));
  return fail("data did not match any variant of untagged enum Audience");
}

}  // namespace lorvo::commands
