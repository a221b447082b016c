// The one road of a fatal error. C++ has no panics: every thread, task and GTK
// callback catches what escapes it and hands it here. The hook (installed by
// setup) logs "PANIC: {report}"; then the process guard prints its startup
// lines and the process exits with status 1.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace lorvo::app::panic {

// The message of an exception: what() for std::exception, the text of a
// thrown string, nothing otherwise.
std::optional<std::string> message_of(std::exception_ptr error);

// Installs the hook that logs each fatal error through the logging facade.
void install_log_hook();

// Prints "[startup] PANIC: Application panicked during startup!", the message
// line ("<unknown>" when there is none) and the GPU hint on stderr.
void print_guard_lines(const std::optional<std::string>& message);

// Logs (when the hook is installed), prints the guard lines and exits 1.
[[noreturn]] void handle_current_exception();
[[noreturn]] void handle(std::exception_ptr error);

}  // namespace lorvo::app::panic
