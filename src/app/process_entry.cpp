#include "app/process_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "app/bootstrap.h"
#include "app/descriptor_limit.h"
#include "app/flavor_env.h"
#include "app/hotkey_action_command.h"
#include "app/web_painting.h"
#include "domain/hotkey_edge_order.h"
#include "platform/keyboard_listener_entry.h"
#include "platform/startup_dialog.h"
#include "system/gpu_enumerator_entry.h"
#include "system/keyboard/listener_launcher.h"
#include "system/private_files.h"
#include "utils/build_info.h"
#include "utils/log_file.h"
#include "utils/logging.h"
#include "utils/panic.h"

namespace lorvo::app::entry {
namespace {

// Before the logging facade exists everything goes straight to stderr.
void print_line(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

void print_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) print_line(line);
}

constexpr const char* kStartupTarget = "desktop_lib::app::startup";

// A failed start's lines go to "lorvo.log" too, once the start got as far
// as opening it (every failure on the configuration folder or the database
// does), so that a diagnostics export made after the user fixed the cause
// still holds what went wrong. They are written to the file itself: the
// facade's other outputs belonged to the application that is gone by now.
void log_failure_lines(const std::vector<std::string>& lines) {
  int fd = system::log_outputs::crash_fd();
  if (fd < 0) return;
  for (const auto& line : lines) {
    std::string text = logging::format_line(logging::Level::kError, kStartupTarget, line) + "\n";
    (void)!::write(fd, text.data(), text.size());
  }
}

// A child mode's body; an exception that escapes it counts as its error.
Status run_child(const std::function<Status()>& body) {
  try {
    return body();
  } catch (...) {
    return fail(panic::message_of(std::current_exception()).value_or("<unknown>"));
  }
}

int run_child_mode(std::string_view announcement, std::string_view failure,
                   const std::function<Status()>& body) {
  print_line(announcement);
  auto status = run_child(body);
  if (status) return 0;
  print_line(fmt::format("[startup] ERROR: {}: {}", failure, status.error()));
  return kExitFailure;
}

int run_keyboard_listener(const EntryPoints& points) {
  return run_child_mode("[startup] Running in keyboard listener mode",
                        "Keyboard listener process failed", points.keyboard_listener);
}

}  // namespace

bool switch_on(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

std::vector<std::string> banner_lines() {
  return {
      "=== Lorvo Startup ===",
      fmt::format("[startup] Version: {}", utils::build_info::kVersion),
      fmt::format("[startup] OS: {}", utils::build_info::kOs),
      fmt::format("[startup] Arch: {}", utils::build_info::target_arch()),
  };
}

std::vector<std::string> advice_for(std::string_view error) {
  if (error.find("migration") != std::string_view::npos)
    return {"[startup] This is a database migration issue.",
            "[startup] Try deleting the app database and restarting."};
  for (std::string_view word : {"vulkan", "gpu", "GPU"}) {
    if (error.find(word) != std::string_view::npos)
      return {"[startup] This appears to be a GPU/graphics driver issue.",
              "[startup] Local transcription can fall back to CPU from Settings if GPU "
              "acceleration is unstable."};
  }
  return {};
}

std::vector<std::string> runtime_failure_lines(std::string_view error) {
  std::vector<std::string> lines{
      fmt::format("[startup] ERROR: Application runtime failed: {}", error)};
  auto advice = advice_for(error);
  lines.insert(lines.end(), advice.begin(), advice.end());
  return lines;
}

std::vector<std::string> runtime_failure_lines(std::string_view error,
                                               const startup_failure::StartupFailure& failure) {
  std::vector<std::string> lines{
      fmt::format("[startup] ERROR: Application runtime failed: {}", error)};
  auto more = startup_failure::failure_lines(failure);
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

EntryPoints product_entry_points(int argc, char** argv) {
  // An edge `lorvo --action` sends is stamped here, as the process starts,
  // so edges whose processes start in the order of the key's edges keep it
  // however long each takes to reach the bus.
  uint64_t started = domain::keyboard::monotonic_stamp_now();
  return EntryPoints{
      .keyboard_listener = [] { return platform::keyboard::run_listener_process(); },
      .gpu_enumerator = [] { return system::gpu::run_gpu_enumerator_process(); },
      .hotkey_action =
          [argc, argv, started] {
            return hotkey_action::run_from_args(std::vector<std::string>(argv, argv + argc),
                                                started);
          },
      .build_context = [] { return framework::build_app_context(); },
      .run_app =
          [argc, argv](std::unique_ptr<framework::AppContext> context) {
            return app::run(std::move(context), argc, argv);
          },
      .show_failure =
          [](const startup_failure::StartupFailure& failure) {
            platform::show_startup_failure_dialog(startup_failure::dialog_heading(failure),
                                                  startup_failure::dialog_body(failure));
          },
      .fork_listener_launcher = true,
  };
}

int run(const EntryPoints& points) {
  system::private_files::make_new_files_private();
  print_lines(banner_lines());
  // Before the switches are read, so a flavour file can set them.
  flavor_env::load_flavor_env();
  // The web processes take how they paint from the environment they
  // inherit, set here while this process has one thread.
  web_painting::choose();

  if (switch_on(kKeyboardListenerSwitch)) return run_keyboard_listener(points);
  if (switch_on(kGpuEnumeratorSwitch))
    return run_child_mode("[startup] Running in GPU enumerator mode",
                          "GPU enumerator process failed", points.gpu_enumerator);

  if (auto sent = points.hotkey_action ? points.hotkey_action() : std::nullopt) {
    if (*sent) return 0;
    print_line(fmt::format("[startup] ERROR: {}", sent->error()));
    return kExitFailure;
  }

  // Before the first thread: a launched listener child is a copy of this
  // process as it is now, and only a single-threaded process can be copied
  // safely. The body prints the lines a spawned child prints.
  if (points.fork_listener_launcher)
    system::keyboard::launcher::start([&points] {
      print_lines(banner_lines());
      return run_keyboard_listener(points);
    });

  // After the launcher's fork, so the listener children keep the session's
  // usual limit; before the first thread, so every thread sees the new one.
  raise_descriptor_limit();

  print_line(kBuildAnnouncement);
  Status status;
  try {
    panic::install_terminate_handler();
    panic::install_signal_handlers();
    auto context = build_on_context_thread(points.build_context);
    if (!context && context.error().kind == ContextThreadFailure::Kind::kSpawn)
      throw std::runtime_error("unable to create thread with 8MiB stack: " +
                               context.error().message.value_or(""));
    if (!context) {
      print_line(kContextPanicLine);
      return kExitContextPanicked;
    }
    status = points.run_app(std::move(*context));
  } catch (...) {
    panic::handle_current_exception();
  }
  if (status) return 0;
  auto diagnosed = startup_failure::take_reported();
  if (!diagnosed) {
    auto lines = runtime_failure_lines(status.error());
    print_lines(lines);
    log_failure_lines(lines);
    return kExitFailure;
  }
  auto lines = runtime_failure_lines(status.error(), *diagnosed);
  print_lines(lines);
  if (startup_failure::goes_to_log(*diagnosed)) log_failure_lines(lines);
  if (points.show_failure) points.show_failure(*diagnosed);
  return kExitFailure;
}

}  // namespace lorvo::app::entry
