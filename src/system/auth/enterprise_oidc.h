// Enterprise sign-in through an OpenID Connect gateway: the gateway's
// authorize page opens in the browser with our loopback port and a state;
// the gateway sends the browser back to "/callback" with the user's tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "domain/sign_in.h"
#include "system/auth/browser.h"
#include "system/auth/callback_server.h"
#include "utils/result.h"

namespace lorvo::system::enterprise_oidc {

inline constexpr std::chrono::seconds kCallbackDeadline{120};

std::string build_authorize_url(const std::string& gateway_url, const std::string& provider_id, uint16_t port,
                                const std::string& state);

Result<domain::EnterpriseOidcPayload> run_local_http_server(auth::LoopbackListener listener,
                                                            std::string expected_state,
                                                            std::chrono::steady_clock::duration deadline);

// The whole attempt; blocks until the callback or the deadline.
Result<domain::EnterpriseOidcPayload> start_enterprise_oidc_flow(const auth::OpenUrl& open,
                                                                 const std::string& gateway_url,
                                                                 const std::string& provider_id,
                                                                 std::chrono::steady_clock::duration deadline =
                                                                     kCallbackDeadline);

}  // namespace lorvo::system::enterprise_oidc
