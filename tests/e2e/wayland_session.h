// The Wayland session of the end-to-end tests: a headless sway started
// beside the test desktop by tests/env/desktop sway-start, and this
// process's environment switched to it (WAYLAND_DISPLAY, GDK_BACKEND=wayland,
// XDG_SESSION_TYPE=wayland, no DISPLAY) for as long as the object lives, so
// the application, its driver and the target application all run as native
// Wayland clients. The buses, the AT-SPI registry and the sound server stay
// those of the surrounding desktop.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lorvo::e2e {

class WaylandSession {
 public:
  // Starts sway; `skip_reason` is filled when this machine cannot run it
  // (the script's exit status 77), `error` when it failed otherwise.
  WaylandSession();
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  bool running() const { return !dir_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& error() const { return error_; }

 private:
  void switch_variable(const std::string& name, std::optional<std::string> value);

  std::string dir_;
  std::string skip_reason_;
  std::string error_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs the built executable with `args` and `env` (the whole environment)
// and waits for it; the exit status and what it wrote to its error stream.
struct CommandRun {
  int status = -1;
  std::string err;
};
CommandRun run_lorvo(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env);

}  // namespace lorvo::e2e
