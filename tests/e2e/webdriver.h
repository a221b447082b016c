// A small client of the W3C WebDriver endpoints of WebKitWebDriver, over
// plain HTTP on loopback with libcurl. It starts the driver, which starts
// the real application with "--automation", and runs scripts in its main
// window's page. Used by the end-to-end tests and the benchmarks.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::e2e {

// A private HOME and XDG folders for one run of the application.
class Home {
 public:
  Home();
  ~Home();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config"; }
  // The private session bus of this run: the application's single-instance
  // name never meets another test's instance.
  // The environment of the application: the current one with HOME and the
  // XDG folders moved here, no transcription helper and no model host.
  std::map<std::string, std::string> environment() const;

 private:
  std::filesystem::path root_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
};

class Session {
 public:
  // Starts WebKitWebDriver with `env` and opens a session on `binary`.
  static Result<std::unique_ptr<Session>> start(const std::string& binary,
                                                const std::map<std::string, std::string>& env,
                                                std::vector<std::string> extra_args = {});
  ~Session();

  // Runs `script` (the body of an async function; its arguments end with the
  // callback) and gives back its result.
  Result<nlohmann::json> execute_async(const std::string& script,
                                       const nlohmann::json& args = nlohmann::json::array());
  Result<nlohmann::json> execute(const std::string& script,
                                 const nlohmann::json& args = nlohmann::json::array());
  // Waits until `condition` (a script expression) is true.
  bool wait_for(const std::string& condition, int timeout_ms = 20000);
  // The session's top-level windows (the main window and the overlays) and
  // the one scripts run in.
  Result<std::vector<std::string>> window_handles();
  Result<std::string> current_window();
  Status switch_to_window(const std::string& handle);
  // W3C input actions (real key and pointer events through the web view).
  Status perform_actions(const nlohmann::json& actions);
  // Resizes the current window (its outer size, in CSS pixels).
  Status set_window_size(int width, int height);
  // The current window's page as PNG bytes.
  Result<std::string> screenshot();
  pid_t driver_pid() const { return driver_pid_; }
  pid_t app_pid() const { return app_pid_; }

 private:
  Session() = default;
  Result<nlohmann::json> request(const std::string& method, const std::string& path,
                                 const nlohmann::json& body);

  pid_t driver_pid_ = -1;
  pid_t app_pid_ = -1;
  int port_ = 0;
  std::string session_id_;
};

// Calls `__LORVO__.invoke(command, args)` in the page; the reply as {"ok":
// reply} (a typed array in it as {"length": n}), or the rejection as
// {"rejected": text}.
nlohmann::json invoke_in_page(Session& session, const std::string& command,
                              const nlohmann::json& args = nlohmann::json::object());

}  // namespace lorvo::e2e
