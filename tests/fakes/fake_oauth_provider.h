// A loopback stand-in for an OAuth provider over TLS (the test CA's
// certificate): an authorize page that sends the browser straight back to
// the redirect URI with a code, a token endpoint that answers with an ID
// token signed by its own RSA key, and the key set with that key's modulus
// and exponent. It keeps the token requests it saw.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_http_server.h"

namespace lorvo::fakes {

// An RSA key that signs compact JWTs (RS256).
class JwtSigner {
 public:
  JwtSigner();
  ~JwtSigner();
  JwtSigner(const JwtSigner&) = delete;
  JwtSigner& operator=(const JwtSigner&) = delete;
  std::string modulus() const;   // Base64url, unsigned big-endian
  std::string exponent() const;  // Base64url
  std::string sign(const nlohmann::json& header, const nlohmann::json& claims) const;

 private:
  void* key_;
};

class FakeOAuthProvider {
 public:
  explicit FakeOAuthProvider(std::string kid = "key-1");

  std::string base_url() const { return server_->base_url(); }
  std::string authorize_url() const { return base_url() + "/o/oauth2/v2/auth"; }
  std::string token_url() const { return base_url() + "/token"; }
  std::string certs_url() const { return base_url() + "/oauth2/v3/certs"; }

  // Claims of the next ID token (the audience, expiry and so on).
  void set_claims(nlohmann::json claims);
  // Overrides the token endpoint's answer.
  void set_token_status(unsigned status);
  std::vector<HttpRequest> token_requests() const;
  std::vector<HttpRequest> authorize_requests() const;

 private:
  HttpAction handle(const HttpRequest& request);
  std::string kid_;
  JwtSigner signer_;
  mutable std::mutex mutex_;
  nlohmann::json claims_;
  unsigned token_status_ = 200;
  std::vector<HttpRequest> token_requests_, authorize_requests_;
  std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace lorvo::fakes
