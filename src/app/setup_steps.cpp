#include "app/setup_steps.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "commands/insertion_state.h"
#include "db/health.h"
#include "overlay/cursor_follower.h"
#include "overlay/overlay_windows.h"
#include "platform/file_watch.h"
#include "platform/linux/gtk_save_dialog.h"
#include "platform/permissions.h"
#include "state/database.h"
#include "state/google_oauth.h"
#include "state/overlay_state.h"
#include "system/agent_api/agent_api.h"
#include "system/audio_feedback.h"
#include "system/auth/enterprise_target.h"
#include "system/diagnostics.h"
#include "system/local_transcription/supervisor.h"
#include "system/recording_manager.h"
#include "system/remote/receiver_state.h"
#include "system/stt/prewarm.h"
#include "system/tray/tray.h"
#include "utils/logging.h"
#include "utils/panic.h"

namespace lorvo::app {
namespace {

constexpr const char* kTarget = "desktop_lib::app";
constexpr const char* kPermissionsChangedEvent = "permissions_changed";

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

// The native save dialog the exports ask for a destination with.
Status manage_save_dialog(SetupContext& ctx) {
  auto& app = ctx.app;
  app.state().manage<platform::SaveDialog>(
      platform::gtk::make_save_dialog([&app](std::function<void()> task) { app.post_to_main(std::move(task)); }));
  return {};
}

// The text insertion and accessibility services the insertion commands use.
Status manage_insertion(SetupContext& ctx) {
  commands::manage_insertion_state(ctx.app);
  return {};
}

// The one recorder every recording command shares.
Status create_recorder(SetupContext& ctx) {
  ctx.app.state().manage<platform::audio::Recorder>(system::RecordingManager::create());
  return {};
}

// Starts the output thread now, so the first chime plays without delay.
Status warm_audio_output(SetupContext&) {
  system::audio_feedback::warm_audio_output();
  return {};
}

// The receiver's identity and pairing code; it listens only when asked to.
Status manage_remote_receiver_state(SetupContext& ctx) {
  ctx.app.state().manage(std::make_shared<state::RemoteReceiverState>());
  return {};
}

// The overlays' shared state; the recorder finds it as its levels sink.
Status manage_overlay_state(SetupContext& ctx) {
  auto overlay = std::make_shared<state::overlay::OverlayState>();
  ctx.app.state().manage<state::overlay::OverlayState>(overlay);
  ctx.app.state().manage<platform::audio::AudioLevelsSink>(overlay);
  return {};
}

// The application does not start without its tray.
Status create_tray(SetupContext& ctx) { return system::tray::setup_tray(ctx.app); }

Status create_overlay_windows(SetupContext& ctx) {
  if (auto pill = overlay::ensure_pill_overlay_window(ctx.app, ctx.main); !pill) return pill;
  return overlay::ensure_toast_overlay_window(ctx.app, ctx.main);
}

// Both overlays start visible and click-through; the follower and the pages
// take over from here.
Status show_overlays(SetupContext& ctx) {
  for (const char* label : {overlay::kPillLabel, overlay::kToastLabel}) {
    if (auto window = ctx.app.window(label)) {
      (void)window->show_overlay_no_focus();
      (void)window->set_click_through(true);
    }
  }
  return {};
}

// The follower's timer lives as long as the managed state, which outlives the
// main loop.
Status start_cursor_follower(SetupContext& ctx) {
  std::shared_ptr<overlay::FollowerTimer> timer = overlay::start_cursor_follower(ctx.app);
  ctx.app.state().manage<overlay::FollowerTimer>(std::move(timer));
  return {};
}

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

// The main page reads the enterprise file when it starts and again when
// this watch says the file changed. A watch that cannot start is logged and
// the page keeps what it read at start.
Status watch_enterprise_target(SetupContext& ctx) {
  auto path = system::auth::enterprise_target_path();
  if (!path) {
    logging::warn(kTarget, "Not watching the enterprise target: {}", path.error());
    return {};
  }
  auto watch = platform::watch_file(*path, [&app = ctx.app] {
    app.emit_to("main", system::auth::kEnterpriseTargetChangedEvent, nullptr);
  });
  if (!watch) {
    logging::warn(kTarget, "Not watching the enterprise target: {}", watch.error());
    return {};
  }
  ctx.app.state().manage(std::shared_ptr<platform::FileWatch>(std::move(*watch)));
  return {};
}

// The main page checks the permissions when this watch says what they read
// changed, and polls only while one is missing.
Status watch_permissions(SetupContext& ctx) {
  auto watch = platform::watch_permissions([&app = ctx.app](domain::PermissionKind kind) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["kind"] = domain::permission_kind_name(kind);
    app.emit_to("main", kPermissionsChangedEvent, payload);
  });
  ctx.app.state().manage(std::shared_ptr<platform::PermissionWatch>(std::move(watch)));
  return {};
}

// Returns at once; the server's start-up and its failure are only logged.
Status start_agent_api(SetupContext& ctx) {
  system::agent_api::start(ctx.app);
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
      {"save dialog", manage_save_dialog},
      {"insertion services", manage_insertion},
      {"overlay state", manage_overlay_state},
      {"remote receiver state", manage_remote_receiver_state},
      {"hidden start at login", hide_main_when_started_at_login},
      {"tray", create_tray},
      {"recorder", create_recorder},
      {"audio output", warm_audio_output},
      {"overlay windows", create_overlay_windows},
      {"overlays shown", show_overlays},
      {"cursor follower", start_cursor_follower},
      {"agent API", start_agent_api},
      {"enterprise file watch", watch_enterprise_target},
      {"permission watch", watch_permissions},
      {"developer tools", open_devtools_when_asked},
  };
}

std::vector<ExitHook> exit_hooks() {
  return {
      {"enterprise file watch",
       [](framework::AppHandle& app) {
         if (auto watch = app.state().get<platform::FileWatch>()) watch->stop();
       }},
      {"permission watch",
       [](framework::AppHandle& app) {
         if (auto watch = app.state().get<platform::PermissionWatch>()) watch->stop();
       }},
      {"local transcription helpers", [](framework::AppHandle&) { system::local_transcription::stop_all_helpers(); }},
      {"audio output", [](framework::AppHandle&) { system::audio_feedback::stop_audio_output(); }},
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
