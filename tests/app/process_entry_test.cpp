/*
 * Calls entry::run with replaceable entry points and checks the exit status and the text on
 * stderr. A test takes the callbacks from Probe::points(), which note the branch that ran, and
 * swaps the one it studies. Runs that return are captured in this process; runs that end the
 * process through a fatal error or a signal are death tests in a child process. The mode switches
 * are environment variables, so the fixture clears them before each test.
 */
#include "app/process_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/startup_failure.h"
#include "framework/runtime.h"
#include "support/temp_dir.h"
#include "utils/log_file.h"
#include "utils/panic.h"

namespace entry = lorvo::app::entry;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kBanner = "=== Lorvo Startup ===\n[startup] Version: " LORVO_VERSION
                            "\n[startup] OS: linux\n[startup] Arch: x86_64\n";
// Closes the output on the fatal error path; a failure of the context thread ends without it.
const std::string kPanicHint =
    "[startup] If this is GPU-related, switch local transcription to CPU in Settings.\n";

// Entry points that record what ran; each may be replaced by a test.
struct Probe {
  bool keyboard_ran = false;
  bool gpu_ran = false;
  bool app_ran = false;

  // The callbacks hold a pointer to this Probe, so it must stay alive and in place until
  // entry::run has returned.
  entry::EntryPoints points() {
    return {
        .keyboard_listener = [this]() -> lorvo::Status {
          keyboard_ran = true;
          return {};
        },
        .gpu_enumerator = [this]() -> lorvo::Status {
          gpu_ran = true;
          return {};
        },
        .build_context = [] { return std::make_unique<lorvo::framework::AppContext>(); },
        .run_app = [this](std::unique_ptr<lorvo::framework::AppContext>) -> lorvo::Status {
          app_ran = true;
          // Failing here gives an application run the status 1, which sets it apart from a child
          // mode that ends with 0.
          return lorvo::fail("stopped after the build");
        },
        .show_failure = {},
    };
  }
};

struct Outcome {
  int status;
  std::string err;
};

// Works for runs that return. A run that ends the process would take the captured text with it, so
// those go through EXPECT_EXIT.
Outcome run_capturing(const entry::EntryPoints& points) {
  ::testing::internal::CaptureStderr();
  int status = entry::run(points);
  return {status, ::testing::internal::GetCapturedStderr()};
}

class ProcessEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the death test's child starts the test program anew and runs the test body
    // from its beginning, instead of continuing from a fork of a process that may have had several
    // threads. Code before EXPECT_EXIT therefore runs in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* v :
         {entry::kKeyboardListenerSwitch, entry::kGpuEnumeratorSwitch, "FLAVOR", "VITE_FLAVOR"})
      ::unsetenv(v);
  }
};

}  // namespace

TEST_F(ProcessEntry, only_the_exact_value_1_turns_a_switch_on) {
  struct Case {
    const char* keyboard;
    const char* gpu;
    bool keyboard_runs, gpu_runs;
  } cases[] = {
      {"1", nullptr, true, false},     {nullptr, "1", false, true},   {"1", "1", true, false},
      {"true", nullptr, false, false}, {"1 ", nullptr, false, false}, {"", nullptr, false, false},
      {"01", "yes", false, false},     {nullptr, " 1", false, false},
  };
  for (const auto& c : cases) {
    c.keyboard ? ::setenv(entry::kKeyboardListenerSwitch, c.keyboard, 1)
               : ::unsetenv(entry::kKeyboardListenerSwitch);
    c.gpu ? ::setenv(entry::kGpuEnumeratorSwitch, c.gpu, 1)
          : ::unsetenv(entry::kGpuEnumeratorSwitch);
    Probe probe;
    auto outcome = run_capturing(probe.points());
    std::string label = std::string(c.keyboard ? c.keyboard : "-") + "/" + (c.gpu ? c.gpu : "-");
    EXPECT_EQ(probe.keyboard_ran, c.keyboard_runs) << label;
    EXPECT_EQ(probe.gpu_ran, c.gpu_runs) << label;
    // One of the child modes or the application runs, not both: for "1" and "1" the keyboard
    // listener runs, the GPU enumerator does not, and the status is 0.
    bool child = c.keyboard_runs || c.gpu_runs;
    EXPECT_EQ(probe.app_ran, !child) << label;
    EXPECT_EQ(outcome.status, child ? 0 : 1) << label;
    // rfind with position 0 can match at the very start only, so this is a prefix test.
    EXPECT_EQ(outcome.err.rfind(kBanner, 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find(entry::kBuildAnnouncement) != std::string::npos, !child)
        << outcome.err;
  }
}

TEST_F(ProcessEntry, child_modes_report_their_end_in_lines_and_status) {
  struct Case {
    const char* variable;
    lorvo::Status result;
    int status;
    std::string lines;
  } cases[] = {
      {entry::kKeyboardListenerSwitch, {}, 0, "[startup] Running in keyboard listener mode\n"},
      {entry::kKeyboardListenerSwitch, lorvo::fail("LORVO_KEYBOARD_PORT env var missing"), 1,
       "[startup] Running in keyboard listener mode\n"
       "[startup] ERROR: Keyboard listener process failed: LORVO_KEYBOARD_PORT env var missing\n"},
      {entry::kGpuEnumeratorSwitch, {}, 0, "[startup] Running in GPU enumerator mode\n"},
      {entry::kGpuEnumeratorSwitch, lorvo::fail("Failed to serialize GPU list: x"), 1,
       "[startup] Running in GPU enumerator mode\n"
       "[startup] ERROR: GPU enumerator process failed: Failed to serialize GPU list: x\n"},
  };
  for (const auto& c : cases) {
    ::setenv(c.variable, "1", 1);
    Probe probe;
    auto points = probe.points();
    // Both callbacks return the same result, so the mode named in the output depends on the
    // variable alone.
    points.keyboard_listener = points.gpu_enumerator = [&] { return c.result; };
    auto outcome = run_capturing(points);
    ::unsetenv(c.variable);
    EXPECT_EQ(outcome.status, c.status) << c.lines;
    // The whole text is compared, so a successful mode adds nothing after its own line and a
    // failed one adds just the error.
    EXPECT_EQ(outcome.err, kBanner + c.lines);
    EXPECT_FALSE(probe.app_ran);
  }
}

TEST_F(ProcessEntry, an_exception_in_a_child_mode_is_its_error) {
  ::setenv(entry::kGpuEnumeratorSwitch, "1", 1);
  Probe probe;
  auto points = probe.points();
  // The exception's text takes the place that the text of a returned failure would have, and the
  // exception does not leave entry::run.
  points.gpu_enumerator = []() -> lorvo::Status { throw std::runtime_error("no Vulkan loader"); };
  auto outcome = run_capturing(points);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err,
              HasSubstr("[startup] ERROR: GPU enumerator process failed: no Vulkan loader\n"));
}

TEST_F(ProcessEntry, advice_follows_the_error_text_case_sensitively_migration_first) {
  const std::vector<std::string> kMigration = {
      "[startup] This is a database migration issue.",
      "[startup] Try deleting the app database and restarting."};
  const std::vector<std::string> kGpu = {
      "[startup] This appears to be a GPU/graphics driver issue.",
      "[startup] Local transcription can fall back to CPU from Settings if GPU acceleration is "
      "unstable."};
  struct Case {
    const char* error;
    std::vector<std::string> advice;
  } cases[] = {
      {"migration 12 was previously applied but is missing", kMigration},
      {"GPU migration failed", kMigration},
      {"vulkan instance could not be created", kGpu},
      {"no gpu found", kGpu},
      {"GPU device lost", kGpu},
      {"Gpu device lost", {}},
      {"Migration failed", {}},
      {"VULKAN", {}},
      {"window could not be created", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(entry::advice_for(c.error), c.advice) << c.error;
}

TEST_F(ProcessEntry, a_failed_build_prints_the_error_and_the_advice_and_exits_1) {
  Probe probe;
  auto points = probe.points();
  // The text contains "migration", so the database advice follows the error line.
  points.run_app = [](auto) -> lorvo::Status {
    return lorvo::fail("error returned from database: migration 3 failed");
  };
  auto outcome = run_capturing(points);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(
      outcome.err,
      kBanner + std::string(entry::kBuildAnnouncement) +
          "\n[startup] ERROR: Application runtime failed: error returned from database: migration "
          "3 "
          "failed\n[startup] This is a database migration issue.\n[startup] Try deleting the app "
          "database and restarting.\n");
}

TEST_F(ProcessEntry, a_diagnosed_failure_prints_its_cause_and_advice_and_is_shown_once) {
  Probe probe;
  auto points = probe.points();
  namespace sf = lorvo::app::startup_failure;
  points.run_app = [](auto) -> lorvo::Status {
    // The cause is reported on the side, while the returned status carries a different text.
    // entry::run brings the two together when it prints.
    sf::report({sf::Cause::kPermission,
                "The database could not be opened",
                "/home/u/.config/com.lorvo.desktop/lorvo.db",
                "Permission denied",
                {"Give it read and write access, then restart."}});
    return lorvo::fail("database migration not started: cannot open it");
  };
  std::vector<std::string> shown;
  points.show_failure = [&](const sf::StartupFailure& f) { shown.push_back(sf::dialog_body(f)); };
  auto outcome = run_capturing(points);
  EXPECT_EQ(outcome.status, 1);
  // The returned error contains "migration", yet the general database advice is absent: a reported
  // failure supplies its own advice in its place.
  EXPECT_EQ(outcome.err,
            kBanner + std::string(entry::kBuildAnnouncement) +
                "\n[startup] ERROR: Application runtime failed: database migration not started: "
                "cannot open it\n"
                "[startup] The database could not be opened: "
                "/home/u/.config/com.lorvo.desktop/lorvo.db\n"
                "[startup] Reason: Permission denied\n"
                "[startup] Give it read and write access, then restart.\n");
  // Guards the index below and checks that the callback ran exactly once.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0], HasSubstr("Path: /home/u/.config/com.lorvo.desktop/lorvo.db\n"));
  EXPECT_THAT(shown[0], HasSubstr("Reason: Permission denied\n"));
  // An empty result shows that the report was consumed; one left behind would turn up in the next
  // failure of this process.
  EXPECT_FALSE(sf::take_reported()) << "taken by the entry";
}

TEST_F(ProcessEntry, an_undiagnosed_failure_shows_no_dialog) {
  Probe probe;
  auto points = probe.points();
  bool shown = false;
  // The default run_app fails without reporting a cause, so there is nothing to hand to this
  // callback even though it is set.
  points.show_failure = [&](const auto&) { shown = true; };
  EXPECT_EQ(run_capturing(points).status, 1);
  EXPECT_FALSE(shown);
}

TEST_F(ProcessEntry, makes_every_file_it_creates_private_from_the_start) {
  ::umask(022);
  Probe probe;
  (void)run_capturing(probe.points());
  // umask can be read only by setting it, so this call returns the mask that entry::run left and
  // puts 022 back. With 077 a file asked for with mode 0666 is created as 0600, and a folder with
  // 0777 as 0700.
  mode_t now = ::umask(022);
  EXPECT_EQ(now, 077u);
}

TEST_F(ProcessEntry,
       the_context_is_built_on_its_own_thread_and_the_app_runs_on_the_calling_thread) {
  Probe probe;
  auto points = probe.points();
  // A default thread id stands for no thread, so the comparison with the caller fails if run_app
  // is not called.
  std::thread::id caller = std::this_thread::get_id(), builder, runner;
  points.build_context = [&] {
    builder = std::this_thread::get_id();
    return std::make_unique<lorvo::framework::AppContext>();
  };
  points.run_app = [&](auto context) -> lorvo::Status {
    runner = std::this_thread::get_id();
    EXPECT_EQ(context->identifier, "com.lorvo.desktop");
    return {};
  };
  auto outcome = run_capturing(points);
  // An application that returns without an error ends with status 0.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(builder, caller);
  EXPECT_EQ(runner, caller);
}

TEST_F(ProcessEntry, a_context_thread_that_fails_exits_101_without_the_panic_lines) {
  for (bool with_message : {true, false}) {
    Probe probe;
    auto points = probe.points();
    // The two payloads, one with text and one without, must give the same output: the exception's
    // text is not printed, and the exact comparison below would show it.
    points.build_context = [with_message]() -> std::unique_ptr<lorvo::framework::AppContext> {
      if (with_message) throw std::runtime_error("asset table is corrupt");
      throw 42;
    };
    auto outcome = run_capturing(points);
    // 101 sets this failure apart from the 1 used for a failed application and for a fatal error.
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.err, kBanner + std::string(entry::kBuildAnnouncement) + "\n" +
                               std::string(entry::kContextPanicLine) + "\n");
    EXPECT_FALSE(probe.app_ran);
  }
}

TEST_F(ProcessEntry, a_fatal_error_in_the_application_takes_the_panic_road) {
  // Each row raises its error inside run_app. An exception that escapes another thread cannot be
  // caught by the caller of run_app; C++ calls std::terminate for it, so that row checks that this
  // path prints the same lines as a caught exception.
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message_line;
  } cases[] = {
      {"exception with a message",
       [] {
         throw lorvo::app::panic::Fatal(
             "Failed to setup app: error encountered during setup hook: tray");
       },
       "[startup] Panic message: Failed to setup app: error encountered during setup hook: tray\n"},
      {"thrown text", [] { throw std::string("plain text"); },
       "[startup] Panic message: plain text\n"},
      {"payload without text", [] { throw 7; }, "[startup] Panic message: <unknown>\n"},
      {"escaping another thread",
       [] { std::thread([] { throw std::runtime_error("worker died"); }).join(); },
       "[startup] Panic message: worker died\n"},
  };
  for (const auto& c : cases) {
    Probe probe;
    auto points = probe.points();
    points.run_app = [&](auto) -> lorvo::Status {
      c.raise();
      // Reached only if nothing was raised; the status would then be 0 and the expected exit code
      // 1 would not match.
      return {};
    };
    EXPECT_EXIT(std::exit(entry::run(points)), ::testing::ExitedWithCode(1),
                HasSubstr("[startup] PANIC: Application panicked during startup!\n" +
                          c.message_line + kPanicHint))
        << c.name;
  }
}

TEST_F(ProcessEntry, a_context_thread_that_cannot_be_created_is_a_fatal_error) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  Probe probe;
  auto points = probe.points();
  auto limit_address_space = [] {
    // Room for what is mapped now and a little more, not for an 8 MiB stack.
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first number in statm is the mapped size in pages. With 10000 pages of 4096 bytes the
    // limit is 40960000 + 3145728 = 44105728 bytes, and the 3 MiB left over cannot hold a stack of
    // 8388608 bytes.
    rlim_t bytes =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (3u << 20);
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
  };
  // The limit is set inside the death test statement, so it binds the child and leaves this
  // process alone. The extra parentheses keep the comma expression together as one macro argument.
  EXPECT_EXIT((limit_address_space(), std::exit(entry::run(points))), ::testing::ExitedWithCode(1),
              HasSubstr("[startup] PANIC: Application panicked during startup!\n"
                        "[startup] Panic message: unable to create thread with 8MiB stack: "));
}

TEST_F(ProcessEntry, once_the_hook_is_installed_the_fatal_error_is_logged_first) {
  // The death test's child runs this body again in a new process; it finds
  // the parent's folder through the environment.
  std::optional<lorvo::testing::TempDir> owned;
  // Only the parent creates the folder. A second one made by the child would receive the log, and
  // the parent would look for it in the wrong place.
  if (!std::getenv("LORVO_T_PANIC_LOGS")) {
    owned.emplace();
    ::setenv("LORVO_T_PANIC_LOGS", owned->path().c_str(), 1);
  }
  const std::filesystem::path logs = std::getenv("LORVO_T_PANIC_LOGS");
  Probe probe;
  auto points = probe.points();
  points.run_app = [&](auto) -> lorvo::Status {
    // If the log cannot be opened, the run ends as an ordinary failure without a panic message,
    // and the death test fails on the missing text.
    if (!lorvo::system::log_outputs::install(logs)) return lorvo::fail("no log");
    // The hook is installed once there is a log to write to, and before the throw it has to
    // record.
    lorvo::app::panic::install_log_hook();
    throw lorvo::app::panic::Fatal("Failed to setup app: boom");
  };
  EXPECT_EXIT(std::exit(entry::run(points)), ::testing::ExitedWithCode(1),
              HasSubstr("[startup] Panic message: Failed to setup app: boom\n"));
  ::unsetenv("LORVO_T_PANIC_LOGS");
  // The child has ended by now, so what it logged can be read from the shared folder.
  std::ifstream in(logs / "lorvo.log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(
      log,
      ::testing::ContainsRegex(
          R"(\]\[ERROR\]\[desktop_lib::app\] PANIC: thread '[^']+' panicked at [^:]+process_entry_test\.cpp:[0-9]+: Failed to setup app: boom)"));
}

namespace {

// Stays false; being volatile, it has to be read again on each call, so the recursion cannot be
// proved endless at compile time.
volatile bool g_stop_recursing = false;

// Recurses until the thread's stack is gone; the volatile buffer keeps each
// frame real and the flag keeps the compiler from calling it endless.
__attribute__((noinline)) int overflow_the_stack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (g_stop_recursing) return frame[0];
  // Using the buffer after the call prevents a tail call, which could reuse one frame and loop
  // without using up the stack.
  return overflow_the_stack(depth + 1) + frame[0];
}

}  // namespace

TEST_F(ProcessEntry, a_fatal_signal_is_reported_on_stderr_and_in_the_log_from_its_own_stack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports stack overflows itself";
#endif
  std::optional<lorvo::testing::TempDir> owned;
  if (!std::getenv("LORVO_T_SIGNAL_LOGS")) {
    owned.emplace();
    ::setenv("LORVO_T_SIGNAL_LOGS", owned->path().c_str(), 1);
  }
  const std::filesystem::path logs = std::getenv("LORVO_T_SIGNAL_LOGS");
  // The overflow happens on a worker thread and the abort on the main thread, so the report is
  // checked for both kinds of thread.
  struct Case {
    const char* name;
    std::function<void()> raise;
    int signal;
    std::string message;
  } cases[] = {
      {"stack overflow on a runtime worker",
       [] {
         lorvo::app::Runtime runtime(1);
         // The fault comes from a stack with no room left, so a handler running on that same stack
         // could not report anything; it needs a separate one.
         runtime.spawn([] { overflow_the_stack(0); });
         // Keeps the main thread waiting, so the worker's signal is what ends the process.
         for (;;) ::pause();
       },
       SIGSEGV, "fatal signal 11 (SIGSEGV)"},
      {"abort on the main thread", [] { std::abort(); }, SIGABRT, "fatal signal 6 (SIGABRT)"},
  };
  for (const auto& c : cases) {
    // Removes the log of the previous row, whose text could otherwise satisfy this one.
    std::filesystem::remove(logs / "lorvo.log");
    Probe probe;
    auto points = probe.points();
    points.run_app = [&](auto) -> lorvo::Status {
      if (!lorvo::system::log_outputs::install(logs)) return lorvo::fail("no log");
      c.raise();
      return {};
    };
    // The process must still die of the signal itself after the report, so that its parent sees
    // the true cause and not a plain exit code.
    EXPECT_EXIT(std::exit(entry::run(points)), ::testing::KilledBySignal(c.signal),
                HasSubstr("[startup] PANIC: Application panicked during startup!\n"
                          "[startup] Panic message: " +
                          c.message + "\n" + kPanicHint))
        << c.name;
    std::ifstream in(logs / "lorvo.log");
    std::string log((std::istreambuf_iterator<char>(in)), {});
    // A signal has no source position, so the log says "panicked:" directly, where a thrown Fatal
    // gives "panicked at" with file and line.
    EXPECT_THAT(log, ::testing::AllOf(HasSubstr("][ERROR][desktop_lib::app] PANIC: thread '"),
                                      HasSubstr("' panicked: " + c.message + "\n")))
        << c.name << ": " << log;
  }
  ::unsetenv("LORVO_T_SIGNAL_LOGS");
}
