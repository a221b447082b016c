// The pause and the log lines of failed accepts, with time stepped by hand.
#include "system/accept_retry.h"

#include <gtest/gtest.h>

#include "fakes/log_capture.h"

namespace lorvo::system {
namespace {

using std::chrono::milliseconds;

TEST(AcceptRetry, pauses_longer_while_failures_go_on_and_logs_their_start_and_end_once) {
  fakes::LogCapture log;
  AcceptRetry retry("test", "Test listener", milliseconds(100), milliseconds(400));
  const AcceptRetry::Clock::time_point t0{};
  struct Step {
    int at_ms;
    bool fails;
    int pause_ms;    // the pause a failure asks for
    size_t started;  // "accept failed" lines so far
    size_t ended;    // "accepts connections again" lines so far
  };
  const Step steps[] = {
      {0, true, 100, 1, 0},
      // One descriptor came free for one connection: still the same trouble.
      {100, false, 0, 1, 0},
      {100, true, 200, 1, 0},
      {300, true, 400, 1, 0},
      {700, true, 400, 1, 0},
      {1100, false, 0, 1, 0},
      // Twice the longest pause without a failure: over.
      {1500, false, 0, 1, 1},
      {1600, false, 0, 1, 1},
      // A new run starts from the first pause again.
      {5000, true, 100, 2, 1},
  };
  for (const auto& step : steps) {
    auto now = t0 + milliseconds(step.at_ms);
    if (step.fails) {
      EXPECT_EQ(retry.failed("Too many open files", now), milliseconds(step.pause_ms))
          << step.at_ms;
    } else {
      retry.accepted(now);
    }
    EXPECT_EQ(log.count("Test listener accept failed, retrying: Too many open files"), step.started)
        << step.at_ms;
    EXPECT_EQ(log.count("Test listener accepts connections again after 4 failed attempts"),
              step.ended)
        << step.at_ms << "\n"
        << log.dump();
  }
}

}  // namespace
}  // namespace lorvo::system
