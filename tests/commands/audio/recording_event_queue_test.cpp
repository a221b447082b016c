#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "commands/audio_events.h"

using lorvo::commands::RecordingEventQueue;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// With nothing queued the stop has nothing to wait for: the drain does not
// go through the runtime, whose threads may all be busy or asleep.
TEST(RecordingEventQueue, a_drain_with_nothing_queued_returns_without_the_runtime) {
  boost::asio::io_context io;  // never run
  RecordingEventQueue queue(io);
  const auto start = Clock::now();
  queue.drain();
  EXPECT_LT(ms_since(start), 500.0);

  // Once what was queued has run, the same holds again.
  std::atomic<int> ran{0};
  queue.post([&] { ++ran; });
  io.run();
  ASSERT_EQ(ran.load(), 1);
  io.restart();
  const auto again = Clock::now();
  queue.drain();
  EXPECT_LT(ms_since(again), 500.0);
}

TEST(RecordingEventQueue, a_drain_waits_until_what_was_queued_has_run) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  RecordingEventQueue queue(io);
  std::atomic<int> ran{0};
  queue.post([&] { ++ran; });
  queue.post([&] { ++ran; });
  std::thread runner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io.run();
  });
  queue.drain();
  EXPECT_EQ(ran.load(), 2);
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
