// The bootstrap's lists: the start-at-login flag and the setup failure text.
#include <gtest/gtest.h>

#include "app/setup_steps.h"

namespace lorvo::app {
namespace {

// Checks how a start at login is told from the program's arguments, and how the list of setup
// steps is run and ordered. A step returns a Status, and run_setup stops at the first failure and
// wraps its text. The flag must match a whole argument exactly, but it may stand at any position,
// the first included.
TEST(SetupSteps, only_the_exact_flag_means_a_start_at_login) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  } cases[] = {
      {{"/usr/bin/lorvo", "--lorvo-autostart-hidden"}, true},
      {{"/usr/bin/lorvo", "--automation", "--lorvo-autostart-hidden"}, true},
      {{"--lorvo-autostart-hidden"}, true},
      {{"/usr/bin/lorvo"}, false},
      {{"/usr/bin/lorvo", "--lorvo-autostart-hidden=1"}, false},
      {{"/usr/bin/lorvo", "--LORVO-AUTOSTART-HIDDEN"}, false},
      {{"/usr/bin/lorvo", " --lorvo-autostart-hidden"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(started_at_login(c.args), c.hidden) << ::testing::PrintToString(c.args);
}

TEST(SetupSteps, the_first_failing_step_ends_setup_with_the_wrapped_text) {
  std::vector<std::string> ran;
  std::vector<SetupStep> steps = {
      {"one",
       [&](SetupContext&) -> Status {
         ran.push_back("one");
         return {};
       }},
      {"two",
       [&](SetupContext&) -> Status {
         ran.push_back("two");
         return fail("Invalid database path");
       }},
      {"three",
       [&](SetupContext&) -> Status {
         ran.push_back("three");
         return {};
       }},
  };
  // The thread is adopted as the main one first, since MainThread::current() is asked for on it
  // below.
  framework::main_thread::adopt_current_thread();
  framework::Application app(framework::build_app_context(), {});
  SetupContext context{app, framework::MainThread::current()};
  auto done = run_setup(context, steps);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "Failed to setup app: error encountered during setup hook: Invalid database path");
  // "three" is missing because nothing runs after the failure, and the earlier steps ran once
  // each, in list order.
  EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
}

TEST(SetupSteps, the_panic_hook_comes_first_and_the_developer_tools_last) {
  auto steps = setup_steps();
  // Ends the test on a shorter list, since steps[1] below would read past its end.
  ASSERT_GE(steps.size(), 2u);
  EXPECT_STREQ(steps.front().name, "panic hook");
  EXPECT_STREQ(steps[1].name, "setup start");
  EXPECT_STREQ(steps.back().name, "developer tools");
}

}  // namespace
}  // namespace lorvo::app
