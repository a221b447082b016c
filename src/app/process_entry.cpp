#include "app/process_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "app/bootstrap.h"
#include "app/flavor_env.h"
#include "app/panic.h"
#include "platform/keyboard_listener_entry.h"
#include "system/gpu_enumerator_entry.h"
#include "utils/build_info.h"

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

}  // namespace

bool switch_on(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

std::vector<std::string> banner_lines() {
  return {
      "=== Razuva Startup ===",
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

EntryPoints product_entry_points(int argc, char** argv) {
  return EntryPoints{
      .keyboard_listener = [] { return platform::keyboard::run_listener_process(); },
      .gpu_enumerator = [] { return system::gpu::run_gpu_enumerator_process(); },
      .build_context = [] { return framework::build_app_context(); },
      .run_app =
          [argc, argv](std::unique_ptr<framework::AppContext> context) {
            return app::run(std::move(context), argc, argv);
          },
  };
}

int run(const EntryPoints& points) {
  print_lines(banner_lines());
  // Before the switches are read, so a flavour file can set them.
  flavor_env::load_flavor_env();

  if (switch_on(kKeyboardListenerSwitch))
    return run_child_mode("[startup] Running in keyboard listener mode",
                          "Keyboard listener process failed", points.keyboard_listener);
  if (switch_on(kGpuEnumeratorSwitch))
    return run_child_mode("[startup] Running in GPU enumerator mode",
                          "GPU enumerator process failed", points.gpu_enumerator);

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
  print_lines(runtime_failure_lines(status.error()));
  return kExitFailure;
}

}  // namespace lorvo::app::entry
