// Where the outside services of sign-in live. Each address is a setting read
// from the environment when a flow starts (so deployments and tests can point
// it elsewhere), with the address the service publishes as its default.
#pragma once

#include <string>

namespace lorvo::system::auth {

struct SignInEndpoints {
  std::string google_authorize_url;  // LORVO_GOOGLE_AUTH_URL
  std::string google_token_url;      // LORVO_GOOGLE_TOKEN_URL
  std::string google_certs_url;      // LORVO_GOOGLE_CERTS_URL
  std::string google_issuer;         // LORVO_GOOGLE_ISSUER (a host name)
  std::string anthropic_api_base;    // LORVO_ANTHROPIC_API_BASE, no trailing slash
};

SignInEndpoints sign_in_endpoints();

}  // namespace lorvo::system::auth
