// ID-token verification against tokens signed here with a fresh RSA key.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "system/auth/id_token.h"
#include "system/auth/url_form.h"

namespace lorvo::system::google_oauth {
namespace {

using commands::json;
using auth::base64url_encode;
// Fixed clock reading passed to the verifier as the current time, so the expiry cases give the
// same result on every run.
constexpr int64_t kNow = 1'800'000'000;

// Owns its key and frees it in the destructor. The implicit copy would share the raw pointer and
// free it twice, so a Signer is kept as a local and not copied.
struct Signer {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  ~Signer() { EVP_PKEY_free(key); }

  // Returns one RSA number the way a key set carries it: big-endian bytes with no leading zeros,
  // in base64url. Because bn starts as null, OpenSSL allocates the number, and it has to be freed
  // here.
  std::string param(const char* name) const {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string bytes(size_t(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return base64url_encode(bytes);
  }
  // Builds a key set with two entries that carry the same modulus, so only the kid tells them
  // apart. The wanted key comes second, which makes a lookup pass over "other" first.
  std::string jwks(const std::string& kid) const {
    return json{{"keys", {{{"kid", "other"}, {"n", param(OSSL_PKEY_PARAM_RSA_N)}, {"e", "AQAB"}},
                          {{"kid", kid}, {"kty", "RSA"}, {"n", param(OSSL_PKEY_PARAM_RSA_N)}, {"e", param(OSSL_PKEY_PARAM_RSA_E)}}}}}
        .dump();
  }
  // Joins encoded header, encoded claims and encoded signature with dots. The header's own alg
  // picks how the text is signed; a value other than RS256 or HS256, such as "none", leaves the
  // signature empty.
  std::string sign(const json& header, const json& claims) const {
    std::string input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
    std::string alg = header.value("alg", "");
    std::string sig;
    if (alg == "RS256") {
      EVP_MD_CTX* md = EVP_MD_CTX_new();
      size_t len = 0;
      EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
      // With a null buffer this call only reports the room needed, 256 bytes for a 2048-bit key.
      // The second call writes the signature into the resized string.
      EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
      sig.resize(len);
      EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size());
      EVP_MD_CTX_free(md);
    } else if (alg == "HS256") {
      // Signed with the public modulus as the shared secret: the classic confusion attack.
      std::string secret = param(OSSL_PKEY_PARAM_RSA_N);
      unsigned char out[32];
      unsigned len = 0;
      HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
           input.size(), out, &len);
      sig.assign(reinterpret_cast<char*>(out), len);
    }
    return input + "." + base64url_encode(sig);
  }
};

// Starts from claims that verify and lays the extra ones over them. A null value removes the claim
// instead of storing null: {"aud", nullptr} gives a token with no aud at all, which is how the
// missing audience case is made.
json claims(json extra = json::object()) {
  json c = {{"iss", "https://accounts.test"}, {"sub", "u1"}, {"aud", "client-1"}, {"exp", kNow + 600}};
  for (auto& [k, v] : extra.items()) {
    if (v.is_null()) c.erase(k); else c[k] = v;
  }
  return c;
}

TEST(IdToken, verification_table) {
  Signer signer, stranger;
  const std::string jwks = signer.jwks("k1");
  const json rs = {{"alg", "RS256"}, {"kid", "k1"}};
  struct Case {
    const char* name;
    std::string token;
    std::string error;  // empty: verifies
  };
  // Expiry has 60 seconds of leeway with the limit included: kNow - 60 still passes and kNow - 61
  // fails. The fractional exp lies in the future, so it can fail only for its type. The stranger's
  // token names kid k1, so the key is found and the signature check is what refuses it.
  std::vector<Case> cases = {
      {"valid", signer.sign(rs, claims()), ""},
      {"audience list", signer.sign(rs, claims({{"aud", {"x", "client-1"}}})), ""},
      {"audience list without us", signer.sign(rs, claims({{"aud", {"x", "y"}}})), "Failed to verify Google ID token; InvalidAudience"},
      {"wrong audience", signer.sign(rs, claims({{"aud", "client-2"}})), "Failed to verify Google ID token; InvalidAudience"},
      {"missing audience", signer.sign(rs, claims({{"aud", nullptr}})), "Failed to verify Google ID token; Missing required claim: aud"},
      {"expired 59 s", signer.sign(rs, claims({{"exp", kNow - 59}})), ""},
      {"expired 60 s", signer.sign(rs, claims({{"exp", kNow - 60}})), ""},
      {"expired 61 s", signer.sign(rs, claims({{"exp", kNow - 61}})), "Failed to verify Google ID token; ExpiredSignature"},
      {"fractional exp", signer.sign(rs, claims({{"exp", 1.9e9 + 0.5}})), "Failed to verify Google ID token; invalid type: floating point `1900000000.5`, expected i64"},
      {"future nbf", signer.sign(rs, claims({{"nbf", kNow + 9999}})), ""},
      {"bare issuer", signer.sign(rs, claims({{"iss", "accounts.test"}})), ""},
      {"issuer with slash", signer.sign(rs, claims({{"iss", "https://accounts.test/"}})), "Google ID token has unexpected issuer"},
      {"issuer other scheme", signer.sign(rs, claims({{"iss", "http://accounts.test"}})), "Google ID token has unexpected issuer"},
      {"issuer case", signer.sign(rs, claims({{"iss", "Accounts.test"}})), "Google ID token has unexpected issuer"},
      {"HS256", signer.sign({{"alg", "HS256"}, {"kid", "k1"}}, claims()), "Failed to verify Google ID token; InvalidAlgorithm"},
      {"none", signer.sign({{"alg", "none"}, {"kid", "k1"}}, claims()), "Failed to verify Google ID token; InvalidAlgorithm"},
      {"unknown kid", signer.sign({{"alg", "RS256"}, {"kid", "K1"}}, claims()), "Unable to find matching Google signing key"},
      {"signed by another key", stranger.sign(rs, claims()), "Failed to verify Google ID token; InvalidSignature"},
  };
  for (const auto& c : cases) {
    // The kid is read before anything is verified, since it is needed to choose the key. Even the
    // tokens that must fail later have to pass this step.
    auto kid = read_token_kid(c.token);
    ASSERT_TRUE(kid) << c.name;
    auto result = verify_with_key_set(c.token, *kid, jwks, "client-1", "accounts.test", kNow);
    if (c.error.empty()) {
      // The text after << is built only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}

TEST(IdToken, header_and_key_set_failures) {
  Signer signer;
  auto no_kid = signer.sign({{"alg", "RS256"}}, claims());
  EXPECT_EQ(read_token_kid(no_kid).error(), "ID token missing kid header");
  // "!!" is not base64url, so decoding the header fails. Only the start of the message is
  // compared, because the detail after it comes from the decoder.
  EXPECT_EQ(read_token_kid("!!.x.y").error().rfind("Failed to read ID token header: ", 0), 0u);

  auto token = signer.sign({{"alg", "RS256"}, {"kid", "k1"}}, claims());
  // A bad key before the matching one fails the whole set.
  json broken = json::parse(signer.jwks("k1"));
  broken["keys"][0].erase("n");
  EXPECT_EQ(verify_with_key_set(token, "k1", broken.dump(), "client-1", "accounts.test", kNow).error(),
            "Failed to parse Google certs: missing field `n`");
  json bad_key = json::parse(signer.jwks("k1"));
  // The set is still well-formed JSON with each field present, so parsing succeeds and the failure
  // moves on to decoding the modulus of the chosen key.
  bad_key["keys"][1]["n"] = "***";
  EXPECT_EQ(verify_with_key_set(token, "k1", bad_key.dump(), "client-1", "accounts.test", kNow).error().rfind("Failed to decode Google signing key: ", 0), 0u);
  // The same token passes with the untouched set, which shows that the two errors above came from
  // the changed keys and not from the token.
  auto ok = verify_with_key_set(token, "k1", signer.jwks("k1"), "client-1", "accounts.test", kNow);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sub, "u1");
  // The default claims carry no email, and the result reports that as an absent value.
  EXPECT_FALSE(ok->email);
}

}  // namespace
}  // namespace lorvo::system::google_oauth
