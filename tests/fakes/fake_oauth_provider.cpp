/*
 * Plays the provider's side of an OAuth sign-in over HTTPS. The authorize path redirects back at
 * once with a fixed code, the token path returns an ID token signed with an RSA key generated for
 * this instance, and the certs path publishes that key's public numbers under the same kid, so a
 * client can verify the token. The request handler and the setters and getters share one mutex, so
 * claims or a status set between two requests apply to the next token reply.
 */
#include "fakes/fake_oauth_provider.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "system/auth/url_form.h"

namespace lorvo::fakes {
namespace {

using system::auth::base64url_encode;

// OpenSSL allocates the number because bn starts as null, so it must be freed here. BN_num_bytes
// gives the shortest length, without leading zero bytes: the exponent 65537 becomes the three
// bytes 01 00 01, "AQAB" in Base64url.
std::string bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string bytes(size_t(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  return base64url_encode(bytes);
}

std::string query_value(const std::string& target, const std::string& name) {
  auto q = target.find('?');
  if (q == std::string::npos) return "";
  for (auto& [k, v] : system::auth::form_decode(target.substr(q + 1)))
    if (k == name) return v;
  return "";
}

}  // namespace

JwtSigner::JwtSigner() : key_(EVP_RSA_gen(2048)) {}
JwtSigner::~JwtSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }
std::string JwtSigner::modulus() const { return bn_param(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_RSA_N); }
std::string JwtSigner::exponent() const { return bn_param(static_cast<EVP_PKEY*>(key_), OSSL_PKEY_PARAM_RSA_E); }

std::string JwtSigner::sign(const nlohmann::json& header, const nlohmann::json& claims) const {
  std::string input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t len = 0;
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_));
  // The first call has no output buffer and only reports the largest signature size; the second
  // one signs and sets len to the size really written.
  EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string sig(len, '\0');
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EVP_MD_CTX_free(md);
  sig.resize(len);
  return input + "." + base64url_encode(sig);
}

FakeOAuthProvider::FakeOAuthProvider(std::string kid) : kid_(std::move(kid)) {
  // The handler uses the members through this, so the server starts once they exist. It is also
  // declared last in the class, which means it is destroyed before the state its handler needs.
  server_ = std::make_unique<LoopbackHttpServer>([this](const HttpRequest& r) { return handle(r); },
                                                 LoopbackHttpServer::Transport::kHttps);
}

void FakeOAuthProvider::set_claims(nlohmann::json claims) {
  std::lock_guard lock(mutex_);
  claims_ = std::move(claims);
}
void FakeOAuthProvider::set_token_status(unsigned status) {
  std::lock_guard lock(mutex_);
  token_status_ = status;
}
std::vector<HttpRequest> FakeOAuthProvider::token_requests() const {
  std::lock_guard lock(mutex_);
  return token_requests_;
}
std::vector<HttpRequest> FakeOAuthProvider::authorize_requests() const {
  std::lock_guard lock(mutex_);
  return authorize_requests_;
}

HttpAction FakeOAuthProvider::handle(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.path() == "/o/oauth2/v2/auth") {
    authorize_requests_.push_back(request);
    HttpAction a;
    a.status = 302;
    // query_value has decoded the state, so it is encoded again; otherwise an "&" or "+" in it
    // would reach the client changed. The code holds a "+", so a client that form-decodes it must
    // encode "the code" again for the token request. The redirect URI must have no query of its
    // own, because "?" is appended.
    a.headers = {{"Location", query_value(request.target, "redirect_uri") + "?code=the+code&state=" +
                                  system::auth::form_encode_component(query_value(request.target, "state"))}};
    return a;
  }
  if (request.path() == "/token" && request.method == "POST") {
    token_requests_.push_back(request);
    // The request is already recorded here, so a refused exchange still shows up in
    // token_requests().
    if (token_status_ != 200) return HttpAction::json(token_status_, R"({"error":"invalid_client"})");
    nlohmann::json reply = {{"access_token", "access-1"}, {"expires_in", 3599}, {"scope", "openid"},
                            {"token_type", "Bearer"},
                            {"id_token", signer_.sign({{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}}, claims_)}};
    return HttpAction::json(200, reply.dump());
  }
  if (request.path() == "/oauth2/v3/certs") {
    nlohmann::json keys = {{"keys", {{{"kid", kid_}, {"kty", "RSA"}, {"alg", "RS256"}, {"n", signer_.modulus()},
                                      {"e", signer_.exponent()}}}}};
    return HttpAction::json(200, keys.dump());
  }
  return HttpAction::json(404, "{}");
}

}  // namespace lorvo::fakes
