#include "app/setup_steps.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "app/panic.h"
#include "db/health.h"
#include "state/database.h"
#include "state/google_oauth.h"
#include "system/local_transcription/supervisor.h"
#include "system/stt/prewarm.h"
#include "system/diagnostics.h"
#include "system/logging.h"

namespace lorvo::app {
namespace {

constexpr const char* kTarget = "desktop_lib::app";

Status install_panic_hook(SetupContext&) {
  panic::install_log_hook();
  return {};
}

Status log_setup_start(SetupContext&) {
  logging::info(kTarget, "Starting application setup...");
  return {};
}

// Opens the speech-to-text connection in the background so the first
// transcription does not pay for the TLS handshake.
Status prewarm_speech_to_text(SetupContext&) {
  system::stt::start_groq_prewarm();
  return {};
}

// Both only log their failures; neither stops the start.
Status purge_logs(SetupContext&) {
  system::diagnostics::purge_old_logs();
  return {};
}

Status write_diagnostics(SetupContext&) {
  system::diagnostics::write_startup_diagnostics();
  return {};
}

Status open_database_pool(SetupContext& ctx) { return state::open_and_manage_database(ctx.app); }

// The Google sign-in client, read once from the environment; an absent one is
// kept too, so the sign-in command can say what to set.
Status manage_google_oauth(SetupContext& ctx) {
  auto inner = std::make_shared<state::oauth::GoogleOAuthStateInner>();
  inner->config = state::oauth::GoogleOAuthConfig::from_env();
  ctx.app.state().manage(std::make_shared<state::GoogleOAuthState>(state::GoogleOAuthState{std::move(inner)}));
  return {};
}

// Started at login: the app comes up in the tray, its window hidden.
Status hide_main_when_started_at_login(SetupContext& ctx) {
  if (!started_at_login(ctx.app.options().args)) return {};
  if (auto main = ctx.app.window("main")) (void)main->hide();
  return {};
}

Status open_devtools_when_asked(SetupContext& ctx) {
  const char* value = std::getenv("LORVO_ENABLE_DEVTOOLS");
  if (!value || !g_utf8_validate(value, -1, nullptr)) return {};
  logging::info(kTarget, "LORVO_ENABLE_DEVTOOLS detected, opening dev tools...");
  if (auto main = ctx.app.window("main")) (void)main->open_devtools();
  return {};
}

}  // namespace

std::vector<SetupStep> setup_steps() {
  return {
      {"panic hook", install_panic_hook},
      {"setup start", log_setup_start},
      {"speech-to-text warm-up", prewarm_speech_to_text},
      {"purge old logs", purge_logs},
      {"startup diagnostics", write_diagnostics},
      {"database pool", open_database_pool},
      {"google sign-in client", manage_google_oauth},
      {"hidden start at login", hide_main_when_started_at_login},
      {"developer tools", open_devtools_when_asked},
  };
}

std::vector<ExitHook> exit_hooks() {
  return {
      {"local transcription helpers", [](framework::AppHandle&) { system::local_transcription::stop_all_helpers(); }},
      {"database checkpoint", [](framework::AppHandle& app) { (void)db::health::checkpoint_on_exit(app); }},
  };
}

Status run_setup(SetupContext& context, const std::vector<SetupStep>& steps) {
  for (const auto& step : steps) {
    auto done = step.run(context);
    if (!done) return fail(kSetupFailurePrefix + done.error());
  }
  return {};
}

bool started_at_login(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kAutostartHiddenFlag) != args.end();
}

}  // namespace lorvo::app
