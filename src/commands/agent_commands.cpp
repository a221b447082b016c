// The commands of the agent side: the page's answer to a pending agent API
// request, and the assistant's terminal tool. Both are callable from the main
// window only (see framework/capabilities.cpp).
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "system/agent_api/agent_api.h"
#include "system/terminal/terminal_runner.h"

namespace lorvo::commands {
namespace {

Result<json> agent_api_respond(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto status = ctx.arg<uint16_t>("status");
  if (!status) return fail(status.error());
  auto body = ctx.arg<std::string>("body");
  if (!body) return fail(body.error());
  auto done = system::agent_api::respond(*id, *status, std::move(*body));
  if (!done) return fail(done.error());
  return json(nullptr);
}

Result<json> run_terminal_command(Context& ctx) {
  auto command = ctx.arg<std::string>("command");
  if (!command) return fail(command.error());
  auto ran = system::terminal::run(*command, system::terminal::options_from_environment());
  if (!ran) return fail(ran.error());
  json reply = json::object();
  reply["stdout"] = std::move(ran->stdout_text);
  reply["stderr"] = std::move(ran->stderr_text);
  reply["exitCode"] = ran->exit_code;
  return reply;
}

}  // namespace

void register_agent_commands(CommandTable& table) {
  table.add_sync("agent_api_respond", agent_api_respond);
  // On the blocking pool: the shell runs for as long as the command does.
  table.add_async("run_terminal_command", run_terminal_command);
}

}  // namespace lorvo::commands
