// The commands of text insertion and the desktop queries around it: paste,
// the focused field, the selected text and the screen context, the frontmost
// application, the monitor under the cursor, the keyboard language and the
// two permissions.
//
// Every one of them waits on another process (the X server, the
// accessibility bus, the sound server, the target application), so all run
// on the blocking pool, including those the interface treats as quick
// queries; the two with a time limit answer from a runtime worker when the
// limit passes first and leave the blocking task to finish on its own.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <exception>

#include "commands/insertion_state.h"
#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "platform/frontmost_app.h"
#include "platform/keyboard_language.h"
#include "platform/monitors.h"
#include "utils/logging.h"

namespace lorvo::commands {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLog = "desktop_lib::commands";
constexpr auto kQueryTimeLimit = 2000ms;

std::string exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `work` on the blocking pool and completes with its answer, or with
// `timeout_text` when `limit` passes first.
void run_with_time_limit(const std::shared_ptr<Context>& ctx, Completion done,
                         std::chrono::milliseconds limit, std::string timeout_text,
                         std::function<Result<json>()> work) {
  auto& runtime = ctx->app().runtime();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto complete = std::make_shared<Completion>(std::move(done));
  auto finish = [finished, complete](Result<json> result) {
    if (!finished->exchange(true)) (*complete)(std::move(result));
  };
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime.io(), limit);
  timer->async_wait([finish, timeout_text](const boost::system::error_code& error) {
    if (!error) finish(fail(timeout_text));
  });
  runtime.spawn_blocking([finish, work = std::move(work), timer, &runtime] {
    Result<json> result = json(nullptr);
    try {
      result = work();
    } catch (...) {
      result = fail(exception_text(std::current_exception()));
    }
    finish(std::move(result));
    boost::asio::post(runtime.io(), [timer] { timer->cancel(); });
  });
}

// An async command whose blocking part is guarded: an escaping failure
// becomes the command's error.
void add_blocking(CommandTable& table, std::string name, SyncHandler handler) {
  table.add_async(std::move(name), [handler = std::move(handler)](Context& ctx) -> Result<json> {
    try {
      return handler(ctx);
    } catch (...) {
      return fail(exception_text(std::current_exception()));
    }
  });
}

Result<json> paste(Context& ctx) {
  auto text = ctx.arg<std::string>("text");
  if (!text) return fail(std::move(text).error());
  auto keybind = ctx.optional_arg<std::string>("keybind");
  if (!keybind) return fail(std::move(keybind).error());
  auto inserter = ctx.state<platform::TextInserter>("inserter");
  if (!inserter) return fail(std::move(inserter).error());
  try {
    auto pasted = (*inserter)->paste_text_into_focused_field(*text, *keybind);
    if (!pasted) {
      logging::error(kLog, "Paste failed: {}", pasted.error());
      return fail(pasted.error());
    }
  } catch (...) {
    std::string error =
        fmt::format("Paste task join error: {}", exception_text(std::current_exception()));
    logging::error(kLog, "{}", error);
    return fail(error);
  }
  return json(nullptr);
}

void get_text_field_info(std::shared_ptr<Context> ctx, Completion done) {
  auto accessibility = ctx->state<platform::Accessibility>("accessibility");
  if (!accessibility) return done(fail(std::move(accessibility).error()));
  run_with_time_limit(
      ctx, std::move(done), kQueryTimeLimit, "get_text_field_info timed out",
      [a = *accessibility]() -> Result<json> { return domain::to_json(a->text_field_info()); });
}

void get_current_app_info(std::shared_ptr<Context> ctx, Completion done) {
  run_with_time_limit(ctx, std::move(done), kQueryTimeLimit, "get_current_app_info timed out",
                      []() -> Result<json> {
                        auto info = platform::get_current_app_info();
                        if (!info)
                          return fail(std::string(platform::app_info_error_text(info.error())));
                        return domain::to_json(*info);
                      });
}

Result<json> get_selected_text(Context& ctx) {
  auto accessibility = ctx.state<platform::Accessibility>("accessibility");
  if (!accessibility) return fail(std::move(accessibility).error());
  auto text = (*accessibility)->selected_text();
  return text ? json(*text) : json(nullptr);
}

Result<json> get_screen_context(Context& ctx) {
  auto accessibility = ctx.state<platform::Accessibility>("accessibility");
  if (!accessibility) return fail(std::move(accessibility).error());
  return domain::to_json((*accessibility)->screen_context());
}

Result<json> get_keyboard_language(Context&) {
  auto language = platform::get_keyboard_language();
  if (!language) return fail(std::move(language).error());
  return json(*language);
}

Result<json> get_monitor_at_cursor(Context&) {
  auto monitor = platform::get_monitor_at_cursor();
  return monitor ? domain::to_json(*monitor) : json(nullptr);
}

Result<json> get_screen_visible_area(Context&) {
  return domain::to_json(platform::get_screen_visible_area());
}

using PermissionCall = domain::PermissionStatus (platform::Permissions::*)();

SyncHandler permission(PermissionCall call) {
  return [call](Context& ctx) -> Result<json> {
    auto permissions = ctx.state<platform::Permissions>("permissions");
    if (!permissions) return fail(std::move(permissions).error());
    return domain::to_json(((**permissions).*call)());
  };
}

}  // namespace

void register_insertion_commands(CommandTable& table) {
  add_blocking(table, "paste", paste);
  table.add_async_callback("get_text_field_info", get_text_field_info);
  table.add_async_callback("get_current_app_info", get_current_app_info);
  add_blocking(table, "get_selected_text", get_selected_text);
  add_blocking(table, "get_screen_context", get_screen_context);
  add_blocking(table, "get_keyboard_language", get_keyboard_language);
  add_blocking(table, "get_monitor_at_cursor", get_monitor_at_cursor);
  add_blocking(table, "get_screen_visible_area", get_screen_visible_area);
  add_blocking(table, "check_accessibility_permission",
               permission(&platform::Permissions::check_accessibility));
  add_blocking(table, "request_accessibility_permission",
               permission(&platform::Permissions::request_accessibility));
  add_blocking(table, "check_microphone_permission",
               permission(&platform::Permissions::check_microphone));
  add_blocking(table, "request_microphone_permission",
               permission(&platform::Permissions::request_microphone));
}

}  // namespace lorvo::commands
