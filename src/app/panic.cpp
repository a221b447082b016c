/*
 * Reduces an exception to text and ends the process with it. Both the terminate handler and
 * handle_current_exception pass the exception in flight to handle(), which logs, prints and exits
 * in that order. The hook flag and the exit mutex are shared by all threads, while the nesting
 * mark belongs to each thread.
 */
#include "app/panic.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "system/logging.h"

namespace lorvo::app::panic {
namespace {

std::atomic<bool> g_log_hook{false};
std::mutex g_exit_mutex;
thread_local bool t_handling = false;

std::string current_thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
    return "<unnamed>";
  return name;
}

[[noreturn]] void on_terminate() {
  // This is null when std::terminate was called with no exception active; the message then becomes
  // "<unknown>".
  std::exception_ptr error = std::current_exception();
  handle(error);
}

}  // namespace

Fatal::Fatal(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}

std::optional<std::string> message_of(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    // An exception_ptr cannot be inspected directly, so it is thrown again and sorted by type. A
    // type not listed here, such as a thrown int, has no message.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return std::string(s);
  } catch (...) {
    return std::nullopt;
  }
}

std::string report_of(std::exception_ptr error, const std::string& thread_name) {
  std::string message = message_of(error).value_or("<unknown>");
  std::string place;
  if (error) {
    try {
      // Thrown a second time because message_of returns only the text, and the place is held by
      // Fatal alone.
      std::rethrow_exception(error);
    } catch (const Fatal& fatal) {
      place = fmt::format(" at {}:{}", fatal.where().file_name(), fatal.where().line());
    } catch (...) {
    }
  }
  return fmt::format("thread '{}' panicked{}: {}", thread_name, place, message);
}

void install_log_hook() {
  g_log_hook.store(true);
}
bool log_hook_installed() {
  return g_log_hook.load();
}

void install_terminate_handler() {
  std::set_terminate(on_terminate);
}

void print_guard_lines(const std::optional<std::string>& message) {
  std::fprintf(stderr, "[startup] PANIC: Application panicked during startup!\n");
  std::fprintf(stderr, "[startup] Panic message: %s\n", message ? message->c_str() : "<unknown>");
  std::fprintf(
      stderr, "[startup] If this is GPU-related, switch local transcription to CPU in Settings.\n");
  std::fflush(stderr);
}

void handle(std::exception_ptr error) {
  // A fatal error raised while this thread is already on the road (inside
  // the log hook) skips the hook.
  bool nested = t_handling;
  t_handling = true;
  // One fatal error ends the process; a second thread failing meanwhile waits.
  std::unique_lock lock(g_exit_mutex, std::defer_lock);
  // std::mutex is not recursive, so a nested call on the thread that holds it would hang here. It
  // is not released before the exit, which keeps a second failing thread from printing its own
  // lines.
  if (!nested) lock.lock();
  auto message = message_of(error);
  if (!nested && g_log_hook.load()) {
    logging::write(logging::Level::kError, "desktop_lib::app",
                   "PANIC: " + report_of(error, current_thread_name()));
  }
  print_guard_lines(message);
  // _Exit runs no static destructors or atexit handlers, which could touch state other threads
  // still use. It need not flush streams either, so the guard lines are flushed beforehand.
  std::_Exit(1);
}

void handle_current_exception() {
  handle(std::current_exception());
}

}  // namespace lorvo::app::panic
