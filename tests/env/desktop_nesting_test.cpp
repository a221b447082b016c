// A desktop started inside another, which is how a test gets a desktop of its
// own (tests/env/own-desktop): every service in it is its own and passes the
// same smoke checks as the desktop of the run, and stopping the outer desktop
// also stops what an inner one left running.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/shell.h"

namespace {

// Runs `script` with bash, its arguments after it; what it printed (both
// streams) and its exit status.
std::pair<std::string, int> run_bash(const std::string& script, const std::string& args) {
  std::string quoted;
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  auto run = lorvo::testing::run_shell("bash -c '" + quoted + "' nesting " + args + " 2>&1");
  return {run.output, run.status};
}

// $1 the desktop script, $2 this test binary (it holds the smoke checks).
constexpr const char* kNested = R"SH(
  set -u
  desktop=$1 smoke=$2 own_runtime=$XDG_RUNTIME_DIR
  eval "$("$desktop" start)" || exit 10
  outer=$LORVO_TEST_DESKTOP outer_display=$DISPLAY
  eval "$("$desktop" start)" || { "$desktop" stop "$outer"; exit 11; }
  inner=$LORVO_TEST_DESKTOP
  status=0
  if [ "$DISPLAY" = "$outer_display" ]; then echo "both desktops are on $DISPLAY"; status=12; fi
  if ! grep -qxF "$inner" "$outer/nested"; then echo "the outer desktop does not list $inner"; status=13; fi
  "$smoke" --gtest_filter="TestDesktop.*" --gtest_brief=1 || status=14
  inner_display=$DISPLAY inner_runtime=$XDG_RUNTIME_DIR
  "$desktop" stop "$outer"
  # The checks run with this test's own runtime folder in their environment,
  # so they are not taken for what is left of the inner desktop.
  export XDG_RUNTIME_DIR=$own_runtime
  if [ -e "$inner" ]; then echo "the inner desktop folder $inner is left"; status=15; fi
  gone() {
    ! xdpyinfo -display "$inner_display" >/dev/null 2>&1 &&
      ! grep -qszxF "XDG_RUNTIME_DIR=$inner_runtime" /proc/[0-9]*/environ
  }
  for _ in $(seq 100); do gone && break; sleep 0.1; done
  if ! gone; then echo "the inner desktop still runs on $inner_display"; status=16; fi
  exit $status
)SH";

TEST(DesktopNesting, an_inner_desktop_is_whole_and_stops_with_the_outer_one) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto [out, status] =
      run_bash(kNested, std::string(LORVO_TEST_SOURCE_DIR) + "/env/desktop " + self);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
