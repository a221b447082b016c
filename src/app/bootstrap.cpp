#include "app/bootstrap.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/config_folder_lock.h"
#include "app/setup_steps.h"
#include "app/startup_failure.h"
#include "commands/command_table.h"
#include "db/health.h"
#include "db/migrations.h"
#include "framework/application.h"
#include "framework/dispatcher.h"
#include "framework/plugins/plugins.h"
#include "system/private_files.h"
#include "system/update/install.h"
#include "system/update/updater_plugin.h"
#include "utils/early_log.h"
#include "utils/log_file.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::app {
namespace {

constexpr const char* kAutomationFlag = "--automation";
constexpr const char* kStartupTarget = "desktop_lib::app::startup";

// The log file "lorvo.log" (rotated at start) and standard output.
Status install_log_outputs() {
  auto dir = system::paths::logs_dir();
  if (!dir) return fail("failed to resolve the log directory: " + dir.error());
  return system::log_outputs::install(*dir);
}

// The configuration folder's lock decides which instance runs when two
// reach it on different session buses. A folder that cannot be locked (a
// file in its place, no rights) is left to the database step, which
// explains what is wrong with it.
Status hold_config_folder() {
  auto folder = system::paths::config_base_dir();
  if (!folder) return {};
  auto taken = config_lock::take(*folder);
  switch (taken.outcome) {
    case config_lock::Outcome::kHeld:
      return {};
    case config_lock::Outcome::kUnavailable:
      logging::warn(kStartupTarget, "Could not lock the configuration folder: {}", taken.detail);
      return {};
    case config_lock::Outcome::kHeldElsewhere:
      break;
  }
  std::optional<std::string> holder;
  if (taken.holder) holder = config_lock::describe(*taken.holder);
  startup_failure::report(startup_failure::held_by_another_instance(*folder, holder));
  return fail("another instance uses the configuration folder " + folder->string());
}

}  // namespace

void install_plugins(framework::Application& app) {
  // Logging first, so every later step can log: page records and the
  // web-view output. The log file and standard output are installed with it.
  framework::plugins::install_log_plugin(app);
  // The single instance was settled before the build (see run).
  framework::plugins::install_autostart_plugin(app);
  framework::plugins::install_process_plugin(app);
  // The SQL plugin with the database migrations comes here.
  // Update endpoints and key: the build's settings or their environment
  // variables; with none the page's checks fail.
  framework::plugins::install_updater_plugin(app);
  framework::plugins::install_os_plugin(app);
  framework::plugins::install_opener_plugin(app);
  framework::plugins::install_http_plugin(app);
  framework::plugins::install_shell_plugin(app);
  // The framework's own: the application's identity and events.
  framework::plugins::install_app_plugin(app);
  framework::plugins::install_path_plugin(app);
  framework::plugins::install_event_plugin(app);
}

namespace {

// Runs setup once the windows exist; a failure is fatal.
void run_setup_or_panic(framework::Application& app, framework::MainThread main) {
  SetupContext context{app, main};
  auto done = run_setup(context, setup_steps());
  if (!done) throw std::runtime_error(done.error());
}

[[noreturn]] void restart_process(const std::vector<std::string>& args) {
  // Give up the single-instance name first, so the new image becomes the
  // primary instance itself.
  if (GApplication* gapp = g_application_get_default()) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(gapp))
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // By its path rather than /proc/self/exe: after an update that link still
  // names the old, replaced file.
  auto exe = system::update::running_executable();
  std::string path = exe ? exe->string() : std::string("/proc/self/exe");
  execv(path.c_str(), argv.data());
  std::fprintf(stderr, "[startup] ERROR: restart failed\n");
  std::_Exit(1);
}

}  // namespace

Status run(std::unique_ptr<framework::AppContext> context, int argc, char** argv) {
  framework::main_thread::adopt_current_thread();
  auto main = framework::MainThread::current();

  framework::ApplicationOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  options.automation =
      std::find(options.args.begin(), options.args.end(), kAutomationFlag) != options.args.end();
  auto app = std::make_unique<framework::Application>(std::move(context), std::move(options));

  // A second launch hands over to the running instance here, before anything
  // touches the database or the configuration folder.
  auto remote = app->register_instance(main);
  if (!remote) return fail(remote.error());
  if (*remote) return {};

  // The log outputs do not exist yet, so the records of the steps up to
  // them wait in the early buffer.
  logging::begin_early_buffer();
  // Another session bus (a second login, a nested session) has another
  // single-instance name: the configuration folder's lock settles it before
  // anything reads or writes the folder.
  if (auto held = hold_config_folder(); !held) return held;

  // The database health guard runs here, after the single-instance check and
  // before anything opens the database file.
  auto db_path = db::health::resolve_db_path(app->context());
  if (db_path) db::health::ensure_healthy_database(*db_path);

  auto logs = install_log_outputs();
  logging::flush_early_records();
  if (!logs) return logs;
  // Files an earlier version or another file-creation mask left readable by
  // other users.
  system::private_files::tighten_application_folders();
  install_plugins(*app);
  // The schema is brought up to date on its own connection before setup opens
  // the pool, so a half-migrated file is never served.
  if (db_path) {
    auto migrated = db::run_migrations(*db_path);
    if (!migrated) {
      startup_failure::report(startup_failure::diagnose_database(*db_path, migrated.error()));
      return fail(migrated.error());
    }
  }
  app->set_commands(commands::build_command_table());
  for (auto& hook : exit_hooks()) {
    app->add_exit_hook([hook, handle = app.get()] { hook.run(*handle); });
  }
  app->on_ready(
      [handle = app.get()](framework::MainThread token) { run_setup_or_panic(*handle, token); });

  int status = app->run(main);
  if (app->restart_requested()) restart_process(app->options().args);
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace lorvo::app
