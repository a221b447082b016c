// The keyboard listener of a program that forked the listener launcher
// before its first thread, as the product's process entry does: its children
// are copies of the launcher, children of the program itself, supervised and
// restarted as spawned ones; once the launcher is gone, the program itself is
// started instead.
#include "system/keyboard/listener_launcher.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

// First: a run of this program as a spawned listener child does not fork a
// launcher of its own.
#include "platform/keyboard_listener_entry.h"
#include "platform/linux/keyboard/listener_child_mode.h"
#include "platform/linux/keyboard/x_desk.h"
#include "system/keyboard/key_listener.h"
#include "system/keyboard/listener_test_support.h"

using namespace lorvo::testing::keyboard;
using lorvo::system::keyboard::KeyListener;
using lorvo::system::keyboard::ListenerOptions;
using lorvo::testing::FakeApp;
namespace launcher = lorvo::system::keyboard::launcher;

namespace {

constexpr const char* kApplied = "[keys] Hotkey combos applied: ";
// Set in each test, after the launcher was forked: a spawned child inherits
// it, a copy of the launcher does not.
constexpr const char* kLaterVariable = "LORVO_TEST_SET_AFTER_THE_LAUNCHER";

// Forked before main, while this program has one thread.
const bool kLauncherStarted = [] {
  ::setenv("LORVO_DEBUG_KEYS", "1", 1);
  launcher::start([] {
    auto status = lorvo::platform::keyboard::run_listener_process();
    if (!status) std::fprintf(stderr, "launched listener failed: %s\n", status.error().c_str());
    return status ? 0 : 1;
  });
  return true;
}();

pid_t parent_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("PPid:", 0) == 0) return std::atoi(line.c_str() + 5);
  return 0;
}

bool set_after_the_launcher(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  std::string entry;
  while (std::getline(file, entry, '\0'))
    if (entry.rfind(std::string(kLaterVariable) + "=", 0) == 0) return true;
  return false;
}

// The children of this program other than the launcher.
std::vector<pid_t> listener_children() {
  auto children = running_children();
  auto kept = launcher::launcher_pid();
  std::erase_if(children, [&](pid_t pid) { return kept && pid == *kept; });
  return children;
}

class Launched : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kLauncherStarted);
    ASSERT_TRUE(launcher::launcher_pid()) << "the launcher was not forked";
    ::setenv(kLaterVariable, "1", 1);
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return listener_children().empty(); }))
        << "a child outlived its listener";
  }
};

// The child's combinations applied, its keys reported and its hotkey
// swallowed: a listener that works.
void expect_working_child(FakeApp& app, StderrTap& errors, size_t from, KeyProbe& probe) {
  ASSERT_TRUE(errors.wait_for(std::string(kApplied) + "1 combos, 4 grabs", from)) << errors.text();
  Typist typist;
  size_t before = app.events().size();
  typist.type("+ShiftLeft +KeyA -KeyA -ShiftLeft +ControlLeft +Space -Space -ControlLeft");
  typist.tap("F12");
  ASSERT_TRUE(saw_keys_held(app, R"({"keys":["F12"]})", before));
  EXPECT_TRUE(saw_keys_held(app, R"({"keys":["KeyA","ShiftLeft"]})", before));
  EXPECT_TRUE(saw_keys_held(app, R"({"keys":["ControlLeft","Space"]})", before));
  EXPECT_EQ(probe.keys_until_release_of("F12", test_key_names(probe.display())),
            "+ShiftLeft +KeyA -KeyA -ShiftLeft +ControlLeft -ControlLeft");
}

}  // namespace

TEST_F(Launched, each_child_is_a_copy_of_the_launcher_owned_and_restarted_by_the_program) {
  FakeApp app;
  StderrTap errors;
  KeyProbe probe;
  KeyListener listener(ListenerOptions{.executable = {}, .child_stderr_fd = errors.fd()});
  listener.sync_combos({{"ControlLeft", "Space"}});
  ASSERT_TRUE(listener.start(app));
  ASSERT_TRUE(eventually([&] { return listener.child_pid().has_value(); }));
  pid_t first = *listener.child_pid();
  EXPECT_EQ(parent_of(first), ::getpid()) << "the child is the program's own";
  EXPECT_NE(first, *launcher::launcher_pid());
  EXPECT_FALSE(set_after_the_launcher(first)) << "the child was started as a new program";
  expect_working_child(app, errors, 0, probe);

  size_t before_kill = errors.text().size();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return listener.child_pid() && *listener.child_pid() != first; }));
  pid_t second = *listener.child_pid();
  EXPECT_EQ(parent_of(second), ::getpid());
  EXPECT_FALSE(set_after_the_launcher(second)) << "the successor was started as a new program";
  expect_working_child(app, errors, before_kill, probe);

  listener.stop();
  EXPECT_TRUE(listener_children().empty());
  EXPECT_TRUE(launcher::launcher_pid()) << "the launcher outlives a listener";
}

TEST_F(Launched, once_the_launcher_is_gone_the_program_itself_is_started) {
  FakeApp app;
  StderrTap errors;
  KeyProbe probe;
  pid_t gone = *launcher::launcher_pid();
  ASSERT_EQ(::kill(gone, SIGKILL), 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

  KeyListener listener(ListenerOptions{.executable = {}, .child_stderr_fd = errors.fd()});
  listener.sync_combos({{"ControlLeft", "Space"}});
  ASSERT_TRUE(listener.start(app));
  ASSERT_TRUE(errors.wait_for(std::string(kApplied) + "1 combos, 4 grabs")) << errors.text();
  pid_t child = *listener.child_pid();
  EXPECT_TRUE(set_after_the_launcher(child)) << "the child is the program started again";
  EXPECT_FALSE(launcher::launcher_pid()) << "a launcher found gone is not asked again";
  expect_working_child(app, errors, 0, probe);
  listener.stop();
}
