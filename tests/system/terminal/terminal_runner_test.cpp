// The terminal runner with the real shell: exit statuses, both streams,
// the time-out that stops the whole group, the output cap, and what the
// command cannot see of the application (LORVO_ variables, descriptors).
#include "system/terminal/terminal_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "commands/command_table.h"
#include "framework/capabilities.h"
#include "framework/dispatcher.h"
#include "support/fake_app.h"

namespace lorvo::system::terminal {
namespace {

// Runs commands through the real shell and compares what comes back. Most tests go through run_ok,
// which records a failed run and then returns an empty response, so the checks after it still
// execute. The two time-out tests pass short RunOptions, so 30-second sleeps and endless output
// finish quickly. The last tests reach the same runner through the command table and read its
// time-out setting from the environment. Variables and descriptors are process-wide, so the tests
// that set them also undo changes that could disturb later ones.
RunTerminalCommandResponse run_ok(const std::string& command, RunOptions options = {}) {
  auto r = run(command, options);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : RunTerminalCommandResponse{};
}

// True while `pid` names a process that has not ended (zombies count as ended).
bool process_alive(pid_t pid) {
  // The stream splits on whitespace, which finds the state as the third field for a one-word name
  // such as (sleep).
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, comm, state;
  // Once the process has been reaped the file is gone, so the read fails and counts as ended.
  if (!(stat >> pid_text >> comm >> state)) return false;
  return state != "Z" && state != "X";
}

TEST(TerminalRunner, reports_output_and_exit_status_of_the_shell) {
  struct Case {
    std::string command;
    std::string out, err;
    int32_t exit_code;
  };
  // A shell killed by a signal has no exit code of its own and reports -1. In the printf case \377
  // can never start a character and \342\202 is a three-byte character cut after two, so each
  // becomes one U+FFFD (EF BF BD). The expected literal is split because a b straight after \xBD
  // would be read as another hex digit.
  const std::vector<Case> cases = {
      {"exit 3", "", "", 3},
      {"echo out; echo err >&2", "out\n", "err\n", 0},
      {"", "", "", 0},
      {"cat; echo done", "done\n", "", 0},  // input is empty, not the terminal
      {"printf 'a\\377b\\342\\202'",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       "", 0},
      {"kill -9 $$", "", "", -1},
      {"exit 255", "", "", 255},
  };
  for (const auto& c : cases) {
    auto r = run_ok(c.command);
    EXPECT_EQ(r.stdout_text, c.out) << c.command;
    EXPECT_EQ(r.stderr_text, c.err) << c.command;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.command;
  }
}

TEST(TerminalRunner, both_streams_are_drained_together) {
  // 200 KiB to stderr before anything to stdout: a reader waiting on stdout
  // first would leave the shell blocked on a full pipe.
  auto r = run_ok("head -c 204800 /dev/zero >&2; echo end");
  // Zero bytes are valid UTF-8, so decoding leaves the count unchanged; a cap marker would raise
  // it.
  EXPECT_EQ(r.stderr_text.size(), 204800u);
  EXPECT_EQ(r.stdout_text, "end\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(TerminalRunner, time_out_stops_the_shell_and_what_it_left_running) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(300);

  auto sleeping = run_ok("echo before; sleep 30", options);
  // Text printed before the time-out is kept, and the notice goes to stderr, so stdout holds only
  // the command's own output.
  EXPECT_EQ(sleeping.exit_code, -1);
  EXPECT_EQ(sleeping.stdout_text, "before\n");
  EXPECT_NE(sleeping.stderr_text.find("[command stopped after"), std::string::npos);

  // The shell exits at once; its background child keeps the pipes open.
  auto background = run_ok("sleep 30 & echo $!", options);
  // The exit code is the shell's own 0, even though its child had to be stopped afterwards.
  EXPECT_EQ(background.exit_code, 0);
  pid_t child = std::stoi(background.stdout_text);
  // Waits up to 100 times 10 ms, about a second, for the kill to show in /proc.
  for (int i = 0; i < 100 && process_alive(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process_alive(child));
}

TEST(TerminalRunner, endless_output_is_capped_with_a_marker) {
  RunOptions options;
  options.timeout = std::chrono::milliseconds(500);
  options.output_cap = 1000;
  auto endless = run_ok("yes", options);
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += "y\n";
  // How much yes writes in 500 ms varies, so only the first 1000 bytes (500 lines of two) and the
  // start of the marker are compared.
  EXPECT_EQ(endless.stdout_text.substr(0, 1000), lines);
  EXPECT_NE(endless.stdout_text.find("\n[output truncated: "), std::string::npos);
  EXPECT_EQ(endless.exit_code, -1);

  // 5000 bytes against a cap of 1000 leave 4000 to report, so output past the cap is still read
  // and counted.
  auto bounded = run_ok("head -c 5000 /dev/zero | tr '\\0' a", options);
  EXPECT_EQ(bounded.stdout_text,
            std::string(1000, 'a') + "\n[output truncated: 4000 more bytes not shown]\n");
  EXPECT_EQ(bounded.exit_code, 0);
}

TEST(TerminalRunner, command_sees_no_lorvo_variables_and_no_inherited_descriptor) {
  ::setenv("LORVO_GOOGLE_CLIENT_SECRET", "s3cret", 1);
  ::setenv("LORVO_CHILD_MODE_PROBE", "1", 1);
  ::setenv("TERMINAL_RUNNER_VISIBLE", "yes", 1);
  int opened = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(opened, 0);
  // A descriptor made by dup2 never has close-on-exec set, so 57 would reach the shell unless the
  // runner closes it. It lies within the 0 to 1023 that the loop below lists.
  int leaked = ::dup2(opened, 57);
  ASSERT_EQ(leaked, 57);

  auto env = run_ok("env");
  // Tests without opening anything, so only what the shell got is listed.
  auto fds = run_ok("for i in $(seq 0 1023); do [ -e /proc/$$/fd/$i ] && echo $i; done; true");
  ::close(leaked);
  ::close(opened);
  ::unsetenv("LORVO_GOOGLE_CLIENT_SECRET");
  ::unsetenv("LORVO_CHILD_MODE_PROBE");

  EXPECT_EQ(env.stdout_text.find("LORVO_"), std::string::npos);
  // An unrelated variable must still arrive, which shows the environment is filtered and not
  // emptied.
  EXPECT_NE(env.stdout_text.find("TERMINAL_RUNNER_VISIBLE=yes"), std::string::npos);
  EXPECT_EQ(fds.stdout_text, "0\n1\n2\n");
}

TEST(TerminalRunner, decode_lossy_replaces_each_bad_sequence) {
  EXPECT_EQ(decode_lossy("ok"), "ok");
  // Two bytes that can never start a character give two marks, while the cut three-byte character
  // in the next check gives one.
  EXPECT_EQ(decode_lossy("\xff\xff"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(decode_lossy("é\xe2\x82"), "é\xEF\xBF\xBD");
}

TEST(TerminalCommand, runs_from_main_through_the_dispatcher) {
  testing::FakeApp app;
  auto table = commands::build_command_table();
  auto reply =
      testing::call_command(table, app, "run_terminal_command", {{"command", "echo hi; exit 4"}});
  ASSERT_TRUE(reply) << reply.error();
  // Comparing the dumped text fixes the key names and their order as well as the values.
  EXPECT_EQ(reply->dump(), "{\"stdout\":\"hi\\n\",\"stderr\":\"\",\"exitCode\":4}");

  auto missing = testing::call_command(table, app, "run_terminal_command", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing required key command"), std::string::npos)
      << missing.error();

  EXPECT_TRUE(framework::capabilities::app_command_allowed("main", "run_terminal_command"));
  EXPECT_FALSE(
      framework::capabilities::app_command_allowed("pill-overlay", "run_terminal_command"));
  EXPECT_FALSE(
      framework::capabilities::app_command_allowed("toast-overlay", "run_terminal_command"));
}

TEST(TerminalCommand, time_out_setting_is_read_from_the_environment) {
  ::unsetenv(kTimeoutVariable);
  EXPECT_EQ(options_from_environment().timeout, kDefaultTimeout);
  ::setenv(kTimeoutVariable, "7", 1);
  EXPECT_EQ(options_from_environment().timeout, std::chrono::seconds(7));
  ::setenv(kTimeoutVariable, "-3", 1);
  // A negative number is refused and the default applies, as when the variable is unset.
  EXPECT_EQ(options_from_environment().timeout, kDefaultTimeout);
  ::unsetenv(kTimeoutVariable);
}

}  // namespace
}  // namespace lorvo::system::terminal
