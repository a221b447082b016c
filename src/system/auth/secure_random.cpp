#include "system/auth/secure_random.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "system/auth/url_form.h"

namespace lorvo::system::auth {

std::string secure_random_base64url(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t filled = 0;
  while (filled < bytes) {
    ssize_t n = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // The kernel's source does not fail once it is seeded; a failure here
    // would mean predictable sign-in values, which must never be sent.
    if (n < 0) throw std::runtime_error("secure random source unavailable");
    filled += static_cast<size_t>(n);
  }
  return base64url_encode(raw);
}

std::string pkce_challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce make_pkce() {
  Pkce out;
  out.verifier = secure_random_base64url(32);
  out.challenge = pkce_challenge(out.verifier);
  return out;
}

}  // namespace lorvo::system::auth

namespace lorvo::system::enterprise_oidc {
std::string random_string(size_t length) { return auth::secure_random_base64url(length); }
}  // namespace lorvo::system::enterprise_oidc
