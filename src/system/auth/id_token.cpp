/*
 * Accepts or refuses a signed JSON Web Token and hands back its claims. verify_id_token reads the
 * key id from the token header, so a malformed token fails before the download, then fetches the
 * key set and passes both to verify_with_key_set. That function selects the key, turns it into an
 * OpenSSL key through rsa_key, and lets validate check the token with it before comparing the
 * issuer. Failures travel outward as text in Result, gaining a prefix that names the stage.
 * Nothing is cached between calls, so each verification that gets past the header downloads the
 * key set again.
 */
#include "system/auth/id_token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "system/auth/url_form.h"

namespace lorvo::system::google_oauth {
namespace {

using commands::json;

// Reports the oldest entry of this thread's OpenSSL error queue after the given text, then empties
// the queue so that leftovers cannot be blamed on a later operation. With nothing queued the text
// stands alone.
std::string openssl_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

// Views into the token string, still Base64url encoded; they are valid only as long as that string
// lives unchanged.
struct Parts {
  std::string_view header, payload, signature;
};

// Requires exactly two dots: "a.b.c" has them at 1 and 3 and gives "a", "b" and "c", while "a.b"
// and "a.b.c.d" fail. Empty parts pass here and are left to the later steps.
Result<Parts> split_token(std::string_view token) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return fail("InvalidToken");
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos)
    return fail("InvalidToken");
  return Parts{token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
}

Result<json> decode_json_part(std::string_view part) {
  auto bytes = auth::base64url_decode(part);
  if (!bytes) return fail(bytes.error());
  // With exceptions switched off, malformed JSON yields a discarded value instead of a throw, so
  // it can be returned as an ordinary failure.
  auto value = json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return fail("part is not valid JSON");
  return value;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The modulus and exponent arrive as Base64url text of big-endian bytes, which is the order
// BN_bin2bn reads. The common exponent text "AQAB" decodes to the bytes 01 00 01, which is 65537.
Result<Pkey> rsa_key(const domain::GoogleJwk& jwk) {
  auto n = auth::base64url_decode(jwk.n);
  if (!n) return fail(fmt::format("modulus: {}", n.error()));
  auto e = auth::base64url_decode(jwk.e);
  if (!e) return fail(fmt::format("exponent: {}", e.error()));
  // BN_bin2bn turns zero bytes into the number 0, so empty fields have to be refused before the
  // conversion.
  if (n->empty() || e->empty()) return fail("empty modulus or exponent");
  BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), int(n->size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), int(e->size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  EVP_PKEY* key = nullptr;
  // The chain stops at the first step that fails, leaving the later pointers null; the OpenSSL
  // free functions below accept null, so one cleanup path serves success and failure. The builder
  // refers to the two numbers until OSSL_PARAM_BLD_to_param has run, so they must not be freed
  // earlier.
  bool ok = bn_n && bn_e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) &&
            (params = OSSL_PARAM_BLD_to_param(bld)) && (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) &&
            EVP_PKEY_fromdata_init(ctx) > 0 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) > 0;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  if (!ok || !key) {
    EVP_PKEY_free(key);
    return fail(openssl_error("not a usable RSA public key"));
  }
  return Pkey(key);
}

// Hashes the signed text with SHA-256 and checks the signature with the RSA key. EVP_DigestVerify
// returns 1 for a match, 0 for a mismatch and possibly a negative value for an error, hence the
// comparison with exactly 1.
bool rs256_verifies(EVP_PKEY* key, std::string_view signed_part, std::string_view signature) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) > 0 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  EVP_MD_CTX_free(md);
  // A mismatch can leave entries in the error queue, which openssl_error would otherwise report
  // for some later, unrelated failure.
  ERR_clear_error();
  return ok;
}

// The validator: algorithm, signature, expiry, audience, then the claims record.
Result<domain::GoogleIdTokenClaims> validate(const std::string& token, EVP_PKEY* key, const std::string& client_id,
                                             int64_t now) {
  auto parts = split_token(token);
  if (!parts) return fail(parts.error());
  auto header = decode_json_part(parts->header);
  if (!header) return fail(fmt::format("InvalidToken: {}", header.error()));
  auto alg = header->is_object() ? header->find("alg") : header->end();
  // The algorithm is fixed here and not taken from the token, so a header naming "none" or an HMAC
  // method is refused before the key is used.
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "RS256")
    return fail("InvalidAlgorithm");
  auto signature = auth::base64url_decode(parts->signature);
  if (!signature) return fail(fmt::format("Base64 error: {}", signature.error()));
  // The signature covers the encoded characters of header and payload with the dot between them,
  // not the decoded JSON. For "aa.bbb.cc" the length is 2 + 1 + 3 = 6, giving "aa.bbb".
  std::string_view signed_part(token.data(), parts->header.size() + 1 + parts->payload.size());
  if (!rs256_verifies(key, signed_part, *signature)) return fail("InvalidSignature");
  // The payload is decoded only after the signature has matched, so the claim checks below work on
  // signed data.
  auto payload = decode_json_part(parts->payload);
  if (!payload) return fail(fmt::format("InvalidToken: {}", payload.error()));
  if (!payload->is_object()) return fail("InvalidToken: claims are not an object");
  auto exp = payload->find("exp");
  if (exp == payload->end()) return fail("Missing required claim: exp");
  if (exp->is_number_integer() || exp->is_number_unsigned()) {
    // With an integer expiry of 1000 and a leeway of 60, the token still passes at 1060 (1000 <
    // 1000 is false) and is expired at 1061.
    if (exp->get<int64_t>() < now - kExpiryLeewaySeconds) return fail("ExpiredSignature");
  } else if (!exp->is_number()) {
    return fail("Missing required claim: exp");
  }
  auto aud = payload->find("aud");
  if (aud == payload->end()) return fail("Missing required claim: aud");
  auto audience = commands::JsonRead<domain::Audience>::read(*aud);
  if (!audience) return fail("InvalidAudience");
  // The audience claim may be a single string, which must equal the client id, or a list, which
  // must contain it.
  bool matches = std::visit(
      [&](const auto& a) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::string>)
          return a == client_id;
        else
          return std::find(a.begin(), a.end(), client_id) != a.end();
      },
      *audience);
  if (!matches) return fail("InvalidAudience");
  return domain::read_google_id_token_claims(*payload);
}

}  // namespace

// Runs before any signature check, so the result serves only to select a key and proves nothing
// about the token.
Result<std::string> read_token_kid(const std::string& token) {
  std::string_view header_part(token);
  header_part = header_part.substr(0, header_part.find('.'));
  if (token.find('.') == std::string::npos) return fail("Failed to read ID token header: InvalidToken");
  auto header = decode_json_part(header_part);
  if (!header) return fail(fmt::format("Failed to read ID token header: {}", header.error()));
  if (!header->is_object()) return fail("Failed to read ID token header: header is not an object");
  auto kid = header->find("kid");
  // A null key id is reported in the same way as an absent one.
  if (kid == header->end() || kid->is_null()) return fail("ID token missing kid header");
  if (!kid->is_string()) return fail("Failed to read ID token header: kid is not a string");
  return kid->get<std::string>();
}

// Takes the key id separately; it should come from read_token_kid on the same token, since an id
// naming a different key ends in InvalidSignature.
Result<domain::GoogleIdTokenClaims> verify_with_key_set(const std::string& token, const std::string& kid,
                                                        const std::string& jwks_body,
                                                        const std::string& client_id, const std::string& issuer,
                                                        int64_t now) {
  auto parsed = json::parse(jwks_body, nullptr, false);
  if (parsed.is_discarded()) return fail("Failed to parse Google certs: the body is not JSON");
  auto jwks = domain::read_google_jwks(parsed);
  if (!jwks) return fail(fmt::format("Failed to parse Google certs: {}", jwks.error()));
  // Points into jwks, which must outlive it. If two keys share an id, the first one is used.
  const domain::GoogleJwk* match = nullptr;
  for (const auto& key : jwks->keys)
    if (key.kid == kid) {
      match = &key;
      break;
    }
  if (!match) return fail("Unable to find matching Google signing key");
  auto key = rsa_key(*match);
  if (!key) return fail(fmt::format("Failed to decode Google signing key: {}", key.error()));
  auto claims = validate(token, key->get(), client_id, now);
  if (!claims) return fail(fmt::format("Failed to verify Google ID token; {}", claims.error()));
  if (claims->iss != issuer && claims->iss != "https://" + issuer) return fail("Google ID token has unexpected issuer");
  return claims;
}

Result<domain::GoogleIdTokenClaims> verify_id_token(http::HttpClient& client, const std::string& token,
                                                    const std::string& client_id, const std::string& certs_url,
                                                    const std::string& issuer) {
  auto kid = read_token_kid(token);
  if (!kid) return fail(kid.error());
  http::Request request;
  request.url = certs_url;
  request.headers.push_back({"User-Agent", "lorvo-desktop"});
  auto transfer = client.start(std::move(request));
  auto head = transfer->wait_head();
  if (!head) return fail(fmt::format("Failed to download Google certs: {}", head.error().message));
  auto body = transfer->wait_body();
  if (!body) return fail(fmt::format("Failed to parse Google certs: {}", body.error().message));
  // The expiry claim counts seconds since the Unix epoch, so this needs the system clock; a steady
  // clock has no fixed epoch to compare with.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return verify_with_key_set(token, *kid, *body, client_id, issuer, now);
}

}  // namespace lorvo::system::google_oauth
