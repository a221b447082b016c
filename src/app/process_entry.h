// What the process does from its first line on: the banner, the flavour's
// environment file, then one of three lives chosen by environment switch:
// the keyboard-listener child, the graphics-adapter enumerator child, or the
// application (the keyboard-listener launcher forked while the process has
// one thread, then its context built on a large-stack thread, then
// app::run).
// The process's file-creation mask is 077 from the first line on, so that
// nothing it or its children create is readable by other users.
// Every way start-up can fail becomes a few plain lines on the error stream
// (and, for a failure a person must act on, a dialog) and an exit status: 0 after a child mode that
// ended well, 1 after any reported failure, 101 when the context thread failed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context_thread.h"
#include "app/startup_failure.h"
#include "framework/app_context.h"
#include "utils/result.h"

namespace lorvo::app::entry {

inline constexpr const char* kKeyboardListenerSwitch = "LORVO_KEYBOARD_LISTENER";
inline constexpr const char* kGpuEnumeratorSwitch = "LORVO_GPU_ENUMERATOR";

inline constexpr int kExitFailure = 1;
inline constexpr int kExitContextPanicked = 101;

inline constexpr std::string_view kBuildAnnouncement = "[startup] Building application...";
inline constexpr std::string_view kContextPanicLine =
    "[startup] Generated application context panicked during creation";

// A switch is on only when the variable's value is exactly "1".
bool switch_on(const char* name);

// "=== Lorvo Startup ===", the version, the OS and the architecture lines.
std::vector<std::string> banner_lines();

// The advice for an error text of app::run, tested in order, case-sensitive:
// "migration" first, then "vulkan", "gpu" or "GPU"; none otherwise.
std::vector<std::string> advice_for(std::string_view error);

// "[startup] ERROR: Application runtime failed: {error}" and the advice.
std::vector<std::string> runtime_failure_lines(std::string_view error);
// The same line, then what failed, the path, the reason and the advice of a
// diagnosed failure in place of the advice by text.
std::vector<std::string> runtime_failure_lines(std::string_view error,
                                               const startup_failure::StartupFailure& failure);

// The pieces the process is made of; the product's own come from
// product_entry_points().
struct EntryPoints {
  std::function<Status()> keyboard_listener;
  std::function<Status()> gpu_enumerator;
  // `--action <action> press|release` for a running instance; nothing when
  // the arguments hold no --action.
  std::function<std::optional<Status>()> hotkey_action;
  ContextBuilder build_context;
  std::function<Status(std::unique_ptr<framework::AppContext>)> run_app;
  // Shows a failure the bootstrap diagnosed (the product: a GTK dialog).
  std::function<void(const startup_failure::StartupFailure&)> show_failure;
  // Whether the application forks the keyboard-listener launcher before its
  // first thread (the product does; a test of this entry in a test program
  // that runs threads does not).
  bool fork_listener_launcher = false;
};

EntryPoints product_entry_points(int argc, char** argv);

// Runs the process and returns its exit status. While the application runs
// this does not return; a fatal error anywhere ends the process through the
// panic road with status 1.
int run(const EntryPoints& points);

}  // namespace lorvo::app::entry
