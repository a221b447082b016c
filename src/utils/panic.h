// The one road of a fatal error. C++ has no panics: every thread, task and GTK
// callback catches what escapes it and hands it here, and std::terminate is
// routed here too. Once setup has installed the hook, the error is first
// logged as "PANIC: {report}"; then the process guard's lines go to the error
// stream and the process exits with status 1:
//   [startup] PANIC: Application panicked during startup!
//   [startup] Panic message: {message, or <unknown>}
//   [startup] If this is GPU-related, switch local transcription to CPU in Settings.
//
// A fatal signal (a stack overflow, a bad access, an abort) takes a road of
// its own, since nothing that allocates or locks may run in its handler: on
// an alternate signal stack, so an overflowed stack still gets its report, it
// writes the same "PANIC: ..." line straight to the open log file and the
// guard lines to the error stream, naming the signal, and then lets the
// signal end the process as it would have.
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

// Makes the fatal signals take the crash road above and gives the calling
// thread its alternate stack.
void install_signal_handlers();

// Gives the calling thread an alternate signal stack (once per thread; freed
// when the thread ends). A thread without one dies silently when its own
// stack overflows, so every long-lived thread calls this before its work.
void prepare_thread_signal_stack();

// The text the crash road writes for `signal`: "fatal signal 11 (SIGSEGV)".
// Writes into `out` (always terminated) and returns its length.
size_t format_signal_message(int signal, char* out, size_t size);

// The three guard lines on the error stream.
void print_guard_lines(const std::optional<std::string>& message);

// Logs (when the hook is installed), prints the guard lines and exits 1.
[[noreturn]] void handle_current_exception();
[[noreturn]] void handle(std::exception_ptr error);

}  // namespace lorvo::app::panic
