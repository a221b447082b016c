/*
 * Ends the process on a fatal error, after a report, by two separate routes. Exceptions arrive at
 * handle, from on_terminate or from a catch block through handle_current_exception; it logs
 * through the facade if the hook is on, prints the guard lines and exits with status 1. Signals
 * arrive at on_fatal_signal, which formats into fixed buffers, writes with raw system calls and
 * then lets the signal's default action finish. The handlers are process-wide but an alternate
 * stack belongs to one thread, so prepare_thread_signal_stack has to run on every thread whose
 * stack overflow should be reported.
 */
#include "utils/panic.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "utils/log_file.h"
#include "utils/logging.h"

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

// The exception pointer is null when std::terminate was called with no exception in flight; the
// report then says "<unknown>".
[[noreturn]] void on_terminate() {
  std::exception_ptr error = std::current_exception();
  handle(error);
}

// The signals that end the process with no chance to unwind.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Room for the handler's own frames and its buffers, whatever MINSIGSTKSZ says.
constexpr size_t kSignalStackBytes = 64 * 1024;

// A fixed buffer appended to with async-signal-safe steps only.
struct SignalText {
  char data[512];
  size_t length = 0;

  void add(const char* text) { add(text, ::strlen(text)); }
  // Keeps one byte for the terminator and silently cuts what does not fit.
  void add(const char* text, size_t n) {
    for (size_t i = 0; i < n && length + 1 < sizeof data; ++i) data[length++] = text[i];
    data[length] = '\0';
  }
  // Digits come out lowest first, are padded with zeros to `width` and then added in reverse: 7
  // with width 3 becomes "007". The do loop runs once even for 0, which prints "0".
  void add_number(unsigned long value, unsigned width = 1) {
    char digits[24];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && n < sizeof digits);
    while (n < width && n < sizeof digits) digits[n++] = '0';
    while (n > 0) add(&digits[--n], 1);
  }
};

// Carries on after a partial or interrupted write and gives up on any other failure, as nothing is
// left to report it to. A negative fd writes nothing.
void write_all(int fd, const char* text, size_t length) {
  while (fd >= 0 && length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// The log line as the facade writes it, with UTC standing in for local time
// (the zone database is not safe to read here):
// "[2026-05-01][09:30:15.250][ERROR][desktop_lib::app] PANIC: thread 'x' panicked: ...".
void write_log_line(const char* message) {
  int fd = system::log_outputs::crash_fd();
  if (fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  long days = now.tv_sec / 86400, secs = now.tv_sec % 86400;
  // Years are counted from 1 March, so a leap day comes last, in eras of 400 years or 146097 days.
  // For day 20574, z is 740042, era 5, doe 9557, yoe 26, doy 61 and mp 2, which gives day 1, month
  // 5, year 2026. January and February belong to the next calendar year, hence the 1 added for
  // them.
  long z = days + 719468, era = z / 146097, doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  long year = yoe + era * 400 + (month <= 2);
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name) != 0 || name[0] == '\0') ::strcpy(name, "<unnamed>");
  SignalText line;
  line.add("[");
  line.add_number(static_cast<unsigned long>(year), 4);
  line.add("-");
  line.add_number(static_cast<unsigned long>(month), 2);
  line.add("-");
  line.add_number(static_cast<unsigned long>(day), 2);
  line.add("][");
  line.add_number(static_cast<unsigned long>(secs / 3600), 2);
  line.add(":");
  line.add_number(static_cast<unsigned long>(secs / 60 % 60), 2);
  line.add(":");
  line.add_number(static_cast<unsigned long>(secs % 60), 2);
  line.add(".");
  line.add_number(static_cast<unsigned long>(now.tv_nsec / 1000000), 3);
  line.add("][ERROR][desktop_lib::app] PANIC: thread '");
  line.add(name);
  line.add("' panicked: ");
  line.add(message);
  line.add("\n");
  write_all(fd, line.data, line.length);
}

std::atomic<bool> g_in_signal{false};

void on_fatal_signal(int signal, siginfo_t*, void*) {
  // A second fault while reporting, or a second thread, ends at once.
  if (!g_in_signal.exchange(true)) {
    char message[64];
    format_signal_message(signal, message, sizeof message);
    write_log_line(message);
    SignalText guard;
    guard.add("[startup] PANIC: Application panicked during startup!\n[startup] Panic message: ");
    guard.add(message);
    guard.add("\n[startup] If this is GPU-related, switch local transcription to CPU in Settings.\n");
    write_all(STDERR_FILENO, guard.data, guard.length);
  }
  // The default action ends the process with this signal (and its core dump).
  struct sigaction restore {};
  // The signal is blocked while its own handler runs, so the raised one stays pending and ends the
  // process when the handler returns.
  restore.sa_handler = SIG_DFL;
  sigemptyset(&restore.sa_mask);
  ::sigaction(signal, &restore, nullptr);
  ::raise(signal);
}

// The calling thread's alternate stack, unmapped when the thread ends.
struct ThreadSignalStack {
  void* memory = nullptr;
  ~ThreadSignalStack() {
    if (!memory) return;
    // Turned off before the unmapping, so that no signal is delivered onto freed memory.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kSignalStackBytes);
  }
};
thread_local ThreadSignalStack t_signal_stack;

}  // namespace

Fatal::Fatal(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}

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

std::string report_of(std::exception_ptr error, const std::string& thread_name) {
  std::string message = message_of(error).value_or("<unknown>");
  std::string place;
  // message_of keeps only the text, so the exception is thrown again to learn whether it is a
  // Fatal and has a place.
  if (error) {
    try {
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

size_t format_signal_message(int signal, char* out, size_t size) {
  const char* abbrev = sigabbrev_np(signal);
  SignalText text;
  text.add("fatal signal ");
  text.add_number(static_cast<unsigned long>(signal));
  if (abbrev) {
    text.add(" (SIG");
    text.add(abbrev);
    text.add(")");
  }
  // `size` must be at least 1; longer text is cut to size - 1 characters before the terminator.
  size_t n = std::min(text.length, size - 1);
  ::memcpy(out, text.data, n);
  out[n] = '\0';
  return n;
}

void prepare_thread_signal_stack() {
  if (t_signal_stack.memory) return;
  void* memory = ::mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, kSignalStackBytes);
    return;
  }
  // Recorded only after sigaltstack accepted it, so the destructor releases exactly what was
  // registered. After a failure the thread goes on without one, and a later call tries again.
  t_signal_stack.memory = memory;
}

void install_signal_handlers() {
  prepare_thread_signal_stack();
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // With an empty mask a different fatal signal can interrupt the handler; g_in_signal then skips
  // the second report.
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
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
  // Held until the process ends, so a second thread never gets to print. A nested call comes from
  // the thread that already holds it and must not lock it again.
  if (!nested) lock.lock();
  auto message = message_of(error);
  if (!nested && g_log_hook.load()) {
    logging::write(logging::Level::kError, "desktop_lib::app",
                   "PANIC: " + report_of(error, current_thread_name()));
  }
  print_guard_lines(message);
  // Runs no destructors or atexit handlers, which could hang or fail while other threads are still
  // running.
  std::_Exit(1);
}

void handle_current_exception() {
  handle(std::current_exception());
}

}  // namespace lorvo::app::panic
