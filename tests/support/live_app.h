// A real framework::Application in the test process: GTK and WebKit under
// the test desktop, real windows and pages, the main loop pumped by the
// test. Pages are addressed by window label.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/bootstrap.h"
#include "framework/application.h"
#include "framework/main_thread.h"

namespace lorvo::testing {

// Runs the main loop until `done` is true or `timeout` passed.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

class LiveApp {
 public:
  // `table`: the commands the pages may call.
  explicit LiveApp(commands::CommandTable table) {
    framework::main_thread::adopt_current_thread();
    framework::main_thread::reopen_for_tests();
    framework::ApplicationOptions options;
    options.args = {"lorvo-tests"};
    options.unique = false;
    options.persistent_web_data = false;
    options.application_id = "com.lorvo.desktop.tests";
    app_ = std::make_unique<framework::Application>(framework::build_app_context(), options);
    app::install_plugins(*app_);
    app_->set_commands(std::move(table));
    auto started = app_->start(framework::MainThread::current());
    if (!started) throw std::runtime_error(started.error());
  }

  // Closes the main thread first, as the application's own run does before
  // its runtime stops: a blocking task still waiting on the main thread (a
  // page's start-up call in flight) is released instead of holding the join.
  ~LiveApp() {
    framework::main_thread::close();
    app_.reset();
  }

  framework::Application& app() { return *app_; }

  // Creates a window and waits until its page and bridge are there.
  void open(const std::string& label, const std::string& page = "index.html", bool visible = true,
            bool keep_running_hidden = false) {
    framework::WindowSpec spec;
    spec.label = label;
    spec.page = page;
    spec.title = "framework test " + label;
    spec.width = 400;
    spec.height = 300;
    spec.visible = visible;
    spec.keep_running_hidden = keep_running_hidden;
    auto made = app_->create_window(framework::MainThread::current(), spec);
    if (!made) throw std::runtime_error(made.error());
    if (!pump_until([&] {
          return run(label, "return !!window.__LORVO__ && document.readyState === 'complete';") ==
                 "true";
        }))
      throw std::runtime_error("page of " + label + " did not load");
  }

  // Runs `body` as an async function in the page; its result as JSON text,
  // or "error: ..." when it threw.
  std::string run(const std::string& label, const std::string& body,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::optional<std::string> out;
    app_->call_page_function(framework::MainThread::current(), label, body,
                             [&](Result<std::string> r) { out = r ? *r : "error: " + r.error(); });
    if (!pump_until([&] { return out.has_value(); }, timeout)) return "timeout";
    return *out;
  }

  // invoke() in the page; {"ok": reply} or {"rejected": error}.
  std::string invoke(const std::string& label, const std::string& command,
                     const std::string& args_json = "{}") {
    return run(label, "try { const v = await window.__LORVO__.invoke(" +
                          nlohmann::json(command).dump() + ", " + args_json +
                          "); return {ok: v}; } catch (e) { return {rejected: e}; }");
  }

 private:
  std::unique_ptr<framework::Application> app_;
};

}  // namespace lorvo::testing
