// The log plugin: a page's records go into the application log (the page's
// logger sends {level, message, location}), and every log line the
// application keeps goes to the pages that listen as the event "log://log"
// with {message, level} (5 error, 4 warn, 3 info, 2 debug, 1 trace), each
// from a short runtime task so logging never waits for a page. While no page
// listens, a line costs no task at all.
#include "framework/application.h"
#include "framework/plugins/plugins.h"
#include "utils/logging.h"

#include <memory>
#include <mutex>

namespace lorvo::framework::plugins {
namespace {

constexpr const char* kLogEvent = "log://log";

// The page's numbers: 1 trace .. 5 error.
Result<logging::Level> level_of_page(uint8_t n) {
  switch (n) {
    case 1:
      return logging::Level::kTrace;
    case 2:
      return logging::Level::kDebug;
    case 3:
      return logging::Level::kInfo;
    case 4:
      return logging::Level::kWarn;
    case 5:
      return logging::Level::kError;
  }
  return fail("invalid value: integer `" + std::to_string(n) +
              "`, expected a log level from 1 to 5");
}

int page_level(logging::Level level) {
  switch (level) {
    case logging::Level::kError:
      return 5;
    case logging::Level::kWarn:
      return 4;
    case logging::Level::kInfo:
      return 3;
    case logging::Level::kDebug:
      return 2;
    case logging::Level::kTrace:
      return 1;
  }
  return 3;
}

}  // namespace

void install_log_plugin(Application& app) {
  app.plugin_commands().add_sync(
      "plugin:log|log", [](commands::Context& ctx) -> Result<commands::json> {
        auto level = ctx.arg<uint8_t>("level");
        if (!level) return fail(level.error());
        auto message = ctx.arg<std::string>("message");
        if (!message) return fail(message.error());
        auto location = ctx.optional_arg<std::string>("location");
        if (!location) return fail(location.error());
        auto parsed = level_of_page(*level);
        if (!parsed) return fail(commands::invalid_args("level", ctx.call().name, parsed.error()));
        std::string target =
            *location && !(*location)->empty() ? "webview:" + **location : "webview";
        logging::write(*parsed, target, *message);
        return commands::json(nullptr);
      });

  // The log is the process's and outlives the application: a line written
  // on another thread as the application goes (or after, by a sink list
  // taken before the sink was removed) finds it gone instead of freed.
  struct Reach {
    std::mutex mutex;
    Application* app;
  };
  auto reach = std::make_shared<Reach>();
  reach->app = &app;
  int sink = logging::add_sink([reach](const std::string& line, const logging::Record& record) {
    std::lock_guard lock(reach->mutex);
    Application* app = reach->app;
    if (!app || !app->listeners().anyone_listens(kLogEvent)) return;
    commands::json payload = {{"message", line}, {"level", page_level(record.level)}};
    app->runtime().spawn([app, payload = std::move(payload)] { app->emit(kLogEvent, payload); });
  });
  auto end = [reach, sink] {
    logging::remove_sink(sink);
    std::lock_guard lock(reach->mutex);
    reach->app = nullptr;
  };
  app.add_exit_hook(end);
  app.add_destroy_hook(end);
}

}  // namespace lorvo::framework::plugins
