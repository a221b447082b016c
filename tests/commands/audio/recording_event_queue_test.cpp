#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <thread>

#include "commands/audio_events.h"

using lorvo::commands::RecordingEventQueue;

namespace {

// With nothing queued the stop has nothing to wait for: the drain leaves no
// marker on the runtime, whose threads may all be busy or asleep.
TEST(RecordingEventQueue, a_drain_with_nothing_queued_leaves_the_runtime_alone) {
  boost::asio::io_context io;  // run only by the test, between the drains
  RecordingEventQueue queue(io);
  queue.drain();
  EXPECT_EQ(io.poll(), 0u);

  // Once what was queued has run, the same holds again.
  io.restart();
  std::atomic<int> ran{0};
  queue.post([&] { ++ran; });
  io.poll();
  ASSERT_EQ(ran.load(), 1);
  io.restart();
  queue.drain();
  EXPECT_EQ(io.poll(), 0u);
}

TEST(RecordingEventQueue, a_drain_waits_until_what_was_queued_has_run) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  RecordingEventQueue queue(io);
  std::atomic<int> ran{0};
  queue.post([&] { ++ran; });
  queue.post([&] { ++ran; });
  // The runtime starts only once the drain is being asked for, so a drain
  // that returned without waiting finds nothing run.
  std::atomic<bool> draining{false};
  std::thread runner([&] {
    while (!draining.load()) std::this_thread::yield();
    io.run();
  });
  draining = true;
  queue.drain();
  EXPECT_EQ(ran.load(), 2);
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
