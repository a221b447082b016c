#include "system/auth/enterprise_oidc.h"

#include <fmt/format.h>

#include "system/auth/secure_random.h"
#include "system/auth/url_form.h"
#include "system/http/http_client.h"
#include "utils/logging.h"

namespace lorvo::system::enterprise_oidc {
namespace {

constexpr const char* kTarget = "desktop_lib::system::enterprise_oidc";

std::string param(const auth::CallbackParams& params, const char* name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

std::string build_authorize_url(const std::string& gateway_url, const std::string& provider_id, uint16_t port,
                                const std::string& state) {
  return gateway_url + "/auth/oidc/authorize?" +
         auth::form_encode({{"provider_id", provider_id}, {"local_port", std::to_string(port)}, {"state", state}});
}

Result<domain::EnterpriseOidcPayload> run_local_http_server(auth::LoopbackListener listener,
                                                            std::string expected_state,
                                                            std::chrono::steady_clock::duration deadline) {
  auth::CallbackServerSpec spec;
  spec.buffer_size = 8192;
  spec.word = "OIDC";
  spec.timeout_text = "Timed out waiting for OIDC authentication";
  spec.accepts = [&expected_state](const auth::CallbackParams& p) {
    return p.count("token") && p.count("refreshToken") && param(p, "state") == expected_state;
  };
  auto params = auth::serve_callback(std::move(listener), spec, deadline);
  if (!params) return fail(params.error());
  return domain::EnterpriseOidcPayload{param(*params, "token"), param(*params, "refreshToken"),
                                       param(*params, "state"), param(*params, "authId"), param(*params, "email")};
}

Result<domain::EnterpriseOidcPayload> start_enterprise_oidc_flow(const auth::OpenUrl& open,
                                                                 const std::string& gateway_url,
                                                                 const std::string& provider_id,
                                                                 std::chrono::steady_clock::duration deadline) {
  // Only a web address may reach the desktop's URL handler: any other scheme
  // could start another program.
  if (!http::has_http_scheme(gateway_url))
    return fail("The enterprise gateway URL must start with http:// or https://.");
  std::string state = random_string(32);
  auto listener = auth::LoopbackListener::bind_any_port();
  if (!listener) return fail(fmt::format("Failed to bind OIDC callback listener: {}", listener.error()));
  auto port = listener->port();
  if (!port) return fail(fmt::format("Unable to read OIDC listener port: {}", port.error()));
  std::string url = build_authorize_url(gateway_url, provider_id, *port, state);
  // The listener already queues connections, so the browser may come back
  // before the server loop below starts.
  open(url, [](Status opened) {
    if (!opened) logging::error(kTarget, "Failed to open browser for enterprise OIDC flow: {}", opened.error());
  });
  auto payload = run_local_http_server(std::move(*listener), state, deadline);
  if (!payload) return fail(fmt::format("OIDC listener failed: {}", payload.error()));
  return payload;
}

}  // namespace lorvo::system::enterprise_oidc
