// The sign-in and language-model credential commands. The two sign-in
// commands run a whole attempt (callback server included, up to two minutes)
// on the blocking pool and emit their event before replying; the file and
// token readers run inside the dispatcher; the relayed request waits on the
// blocking pool.
#include "commands/registry.h"
#include "domain/sign_in.h"
#include "framework/dispatcher.h"
#include "state/google_oauth.h"
#include "system/auth/browser.h"
#include "system/auth/claude_credentials.h"
#include "system/auth/enterprise_oidc.h"
#include "system/auth/enterprise_target.h"
#include "system/auth/google_oauth.h"
#include "system/auth/settings.h"

namespace lorvo::commands {
namespace {

Result<json> start_google_sign_in(Context& ctx) {
  auto state = ctx.state<state::GoogleOAuthState>("state");
  if (!state) return fail(state.error());
  // Both the inner state and its configuration can be empty, so each is tested before use; without
  // them the attempt ends before a browser is involved.
  if (!(*state)->inner || !(*state)->inner->config) return fail(system::google_oauth::kNotConfigured);
  // Blocks until the attempt has succeeded or failed, which is why the command is registered as
  // async.
  auto payload = system::google_oauth::start_google_oauth(system::auth::browser_opener(ctx.app()),
                                                          *(*state)->inner->config, system::auth::sign_in_endpoints());
  if (!payload) return fail(payload.error());
  // The result travels in the event alone and the reply is null, so a page has to listen for the
  // event to learn who signed in. A failed attempt emits nothing and replies the error.
  ctx.app().emit("lorvo:google-auth", domain::to_json(*payload));
  return json(nullptr);
}

Result<json> start_enterprise_oidc_sign_in(Context& ctx) {
  // Both arguments are read before the flow starts, so a call lacking one fails without opening a
  // browser.
  auto gateway = ctx.arg<std::string>("gatewayUrl");
  if (!gateway) return fail(gateway.error());
  auto provider = ctx.arg<std::string>("providerId");
  if (!provider) return fail(provider.error());
  auto payload = system::enterprise_oidc::start_enterprise_oidc_flow(system::auth::browser_opener(ctx.app()),
                                                                     *gateway, *provider);
  if (!payload) return fail(payload.error());
  ctx.app().emit("lorvo:enterprise-oidc-auth", domain::to_json(*payload));
  return json(nullptr);
}

Result<json> read_enterprise_target(Context&) {
  auto target = system::auth::read_enterprise_target();
  if (!target) return fail(target.error());
  // The reply is an array of two elements in fixed order. A missing second value becomes null
  // instead of shortening the array, so the pages can read both by position.
  json reply = json::array();
  reply.push_back(target->first);
  if (target->second)
    reply.push_back(*target->second);
  else
    reply.push_back(nullptr);
  return reply;
}

Result<json> read_claude_oauth_token(Context&) {
  auto token = system::auth::read_claude_oauth_token();
  if (!token) return fail(token.error());
  return json(*token);
}

Result<json> claude_oauth_request(Context& ctx) {
  // Taken as raw JSON because the sign-in code has its own reader for these arguments. Its error
  // is wrapped with the argument and command names, while an error of the request itself is
  // replied unchanged.
  auto raw = ctx.arg<json>("args");
  if (!raw) return fail(raw.error());
  auto args = system::auth::read_claude_oauth_request_args(*raw);
  if (!args) return fail(invalid_args("args", ctx.call().name, args.error()));
  // The base address comes from the application's endpoints, not from the caller's arguments.
  auto reply = system::auth::claude_oauth_request(*args, system::auth::sign_in_endpoints().anthropic_api_base);
  if (!reply) return fail(reply.error());
  return json(*reply);
}

}  // namespace

// The choice of add_async or add_sync matters: the sign-in attempts and the relayed request wait
// on others, and as sync commands they would hold the dispatcher meanwhile. The two readers only
// fetch local values and reply at once.
void register_auth_commands(CommandTable& table) {
  table.add_async("start_google_sign_in", start_google_sign_in);
  table.add_async("start_enterprise_oidc_sign_in", start_enterprise_oidc_sign_in);
  table.add_sync("read_enterprise_target", read_enterprise_target);
  table.add_sync("read_claude_oauth_token", read_claude_oauth_token);
  table.add_async("claude_oauth_request", claude_oauth_request);
}

}  // namespace lorvo::commands
