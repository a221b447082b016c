// Random values for sign-in: state values and PKCE verifiers, drawn from the
// operating system's secure random source and written in URL-safe Base64
// without padding (32 bytes give 43 characters).
#pragma once

#include <cstddef>
#include <string>

namespace lorvo::system::auth {

std::string secure_random_base64url(size_t bytes);

struct Pkce {
  std::string verifier;   // 43 characters
  std::string challenge;  // Base64url of SHA-256(verifier), 43 characters
};
Pkce make_pkce();
std::string pkce_challenge(const std::string& verifier);

}  // namespace lorvo::system::auth

namespace lorvo::system::enterprise_oidc {
// The state both sign-in flows send and their callback servers check.
std::string random_string(size_t length);
}  // namespace lorvo::system::enterprise_oidc
