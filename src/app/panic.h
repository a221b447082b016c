// The one road of a fatal error. C++ has no panics: every thread, task and GTK
// callback catches what escapes it and hands it here, and std::terminate is
// routed here too. Once setup has installed the hook, the error is first
// logged as "PANIC: {report}"; then the process guard's lines go to the error
// stream and the process exits with status 1:
//   [startup] PANIC: Application panicked during startup!
//   [startup] Panic message: {message, or <unknown>}
//   [startup] If this is GPU-related, switch local transcription to CPU in Settings.
#pragma once

#include <exception>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace lorvo::app::panic {

// A fatal error raised on purpose ("Failed to setup app: ..."); it remembers
// where it was raised, which the logged report names.
class Fatal : public std::runtime_error {
 public:
  explicit Fatal(const std::string& message,
                 std::source_location where = std::source_location::current());
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// The message of an exception: what() for std::exception, the text of a
// thrown string, nothing otherwise.
std::optional<std::string> message_of(std::exception_ptr error);

// The logged report: "thread '{name}' panicked at {file}:{line}: {message}"
// (the place only for Fatal), "<unknown>" standing in for a missing message.
std::string report_of(std::exception_ptr error, const std::string& thread_name);

// Installs the hook that logs each fatal error through the logging facade.
void install_log_hook();
bool log_hook_installed();

// Makes std::terminate (an exception that escaped a thread, a noexcept
// violation) take this road.
void install_terminate_handler();

// The three guard lines on the error stream.
void print_guard_lines(const std::optional<std::string>& message);

// Logs (when the hook is installed), prints the guard lines and exits 1.
[[noreturn]] void handle_current_exception();
[[noreturn]] void handle(std::exception_ptr error);

}  // namespace lorvo::app::panic
