#include "system/auth/google_oauth.h"

#include <fmt/format.h>

#include "system/auth/id_token.h"
#include "system/auth/secure_random.h"
#include "system/auth/url_form.h"
#include "system/http/shared_clients.h"
#include "system/http/status_reason.h"
#include "utils/logging.h"

namespace lorvo::system::google_oauth {
namespace {

constexpr const char* kTarget = "desktop_lib::system::google_oauth";

}  // namespace

std::string build_authorization_url(const std::string& authorize_endpoint, const std::string& client_id,
                                    const std::string& redirect_uri, const std::string& code_challenge,
                                    const std::string& state) {
  return authorize_endpoint + "?" +
         auth::form_encode({{"response_type", "code"},
                            {"client_id", client_id},
                            {"redirect_uri", redirect_uri},
                            {"scope", "openid email profile"},
                            {"code_challenge", code_challenge},
                            {"code_challenge_method", "S256"},
                            {"state", state},
                            {"access_type", "offline"},
                            {"prompt", "consent"}});
}

Result<std::string> run_local_http_server(auth::LoopbackListener listener, std::string expected_state,
                                          std::chrono::steady_clock::duration deadline) {
  auth::CallbackServerSpec spec;
  spec.buffer_size = 4096;
  spec.word = "OAuth";
  spec.timeout_text = "Timed out waiting for Google authentication";
  spec.accepts = [&expected_state](const auth::CallbackParams& p) {
    auto state = p.find("state");
    return p.count("code") && state != p.end() && state->second == expected_state;
  };
  auto params = auth::serve_callback(std::move(listener), spec, deadline);
  if (!params) return fail(params.error());
  return params->at("code");
}

Result<std::shared_ptr<http::HttpClient>> sign_in_http_client() {
  http::ClientOptions options;
  options.name = "sign-in";
  options.connect_timeout = std::chrono::seconds(10);
  options.request_timeout = std::chrono::seconds(30);
  options.pooled = false;
  options.ca_file = http::tls_ca_file_setting();
  return http::HttpClient::create(std::move(options));
}

Result<domain::TokenResponse> exchange_code_for_tokens(http::HttpClient& client, const std::string& token_url,
                                                       const state::oauth::GoogleOAuthConfig& config,
                                                       const std::string& code, const std::string& verifier,
                                                       const std::string& redirect_uri) {
  http::Request request;
  request.method = "POST";
  request.url = token_url;
  request.follow_redirects = false;  // the body carries the client secret
  request.headers = {{"User-Agent", kUserAgent}, {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::make_shared<const std::string>(auth::form_encode({{"code", code},
                                                                        {"client_id", config.client_id},
                                                                        {"client_secret", config.client_secret},
                                                                        {"redirect_uri", redirect_uri},
                                                                        {"grant_type", "authorization_code"},
                                                                        {"code_verifier", verifier}}));
  auto transfer = client.start(std::move(request));
  auto head = transfer->wait_head();
  if (!head) return fail(fmt::format("Failed to request Google tokens: {}", head.error().message));
  if (head->status < 200 || head->status > 299) {
    transfer->cancel();
    return fail(fmt::format("Google token endpoint responded with status {}", http::status_text(head->status)));
  }
  auto body = transfer->wait_body();
  if (!body) return fail(fmt::format("Failed to decode Google token response: {}", body.error().message));
  auto parsed = commands::json::parse(*body, nullptr, false);
  if (parsed.is_discarded()) return fail("Failed to decode Google token response: the body is not JSON");
  auto tokens = domain::read_token_response(parsed);
  if (!tokens) return fail(fmt::format("Failed to decode Google token response: {}", tokens.error()));
  return tokens;
}

Result<domain::GoogleAuthEventPayload> start_google_oauth(const auth::OpenUrl& open,
                                                          const state::oauth::GoogleOAuthConfig& config,
                                                          const auth::SignInEndpoints& endpoints,
                                                          std::chrono::steady_clock::duration deadline) {
  auto pkce = auth::make_pkce();
  std::string state = enterprise_oidc::random_string(32);
  auto listener = auth::LoopbackListener::bind_any_port();
  if (!listener) return fail(fmt::format("Failed to bind OAuth callback listener: {}", listener.error()));
  auto port = listener->port();
  if (!port) return fail(fmt::format("Unable to read OAuth listener port: {}", port.error()));
  std::string redirect_uri = fmt::format("http://127.0.0.1:{}/callback", *port);
  std::string url =
      build_authorization_url(endpoints.google_authorize_url, config.client_id, redirect_uri, pkce.challenge, state);
  open(url, [](Status opened) {
    if (!opened) logging::error(kTarget, "Failed to open browser for Google OAuth flow: {}", opened.error());
  });
  auto code = run_local_http_server(std::move(*listener), state, deadline);
  if (!code) return fail(fmt::format("OAuth listener failed: {}", code.error()));
  auto client = sign_in_http_client();
  if (!client) return fail(fmt::format("Failed to build HTTP client: {}", client.error()));
  auto tokens = exchange_code_for_tokens(**client, endpoints.google_token_url, config, *code, pkce.verifier,
                                         redirect_uri);
  if (!tokens) return fail(tokens.error());
  auto claims = verify_id_token(**client, tokens->id_token, config.client_id, endpoints.google_certs_url,
                                endpoints.google_issuer);
  if (!claims) return fail(claims.error());
  domain::GoogleAuthEventPayload out;
  out.id_token = tokens->id_token;
  out.access_token = tokens->access_token;
  out.refresh_token = tokens->refresh_token;
  out.expires_in = tokens->expires_in;
  out.token_type = tokens->token_type;
  out.user = {claims->sub, claims->email, claims->name, claims->picture};
  return out;
}

}  // namespace lorvo::system::google_oauth
