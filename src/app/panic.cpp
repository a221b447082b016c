#include "app/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "system/logging.h"

namespace lorvo::app::panic {
namespace {
std::atomic<bool> g_log_hook{false};
std::mutex g_exit_mutex;
}  // namespace

std::optional<std::string> message_of(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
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

void install_log_hook() { g_log_hook.store(true); }

void print_guard_lines(const std::optional<std::string>& message) {
  std::fprintf(stderr, "[startup] PANIC: Application panicked during startup!\n");
  std::fprintf(stderr, "[startup] Panic message: %s\n", message ? message->c_str() : "<unknown>");
  std::fprintf(stderr, "[startup] If this is GPU-related, switch local transcription to CPU in Settings.\n");
  std::fflush(stderr);
}

void handle(std::exception_ptr error) {
  // One fatal error ends the process; a second thread failing meanwhile waits.
  std::lock_guard lock(g_exit_mutex);
  auto message = message_of(error);
  if (g_log_hook.load()) {
    logging::write(logging::Level::kError, "desktop_lib::app",
                   "PANIC: " + message.value_or("Box<dyn Any>"));
  }
  print_guard_lines(message);
  std::_Exit(1);
}

void handle_current_exception() { handle(std::current_exception()); }

}  // namespace lorvo::app::panic
