// A descriptor watched on the main loop: its callback runs on the thread
// that pumps the loop, stops when it answers false, and a watch dropped from
// another thread never leaves a call running behind it.
#include "framework/readable_watch.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "framework/main_thread.h"
#include "support/live_app.h"

namespace lorvo::framework {
namespace {

using testing::pump_until;

// Runs the loop until it has nothing more to dispatch.
void pump_idle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void send(const std::string& text) const {
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  int fds[2];
};

class ReadableWatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { main_thread::adopt_current_thread(); }
};

TEST_F(ReadableWatchTest, reads_on_the_main_loop_until_the_callback_answers_false) {
  SocketPair pair;
  std::string read;
  bool off_main = false;
  auto watch = watch_readable_on_main(pair.fds[0], [&] {
    off_main |= !MainThread::is_current();
    char byte = 0;
    if (::read(pair.fds[0], &byte, 1) == 1) read += byte;
    return byte != '.';
  });
  pair.send("ab.");
  ASSERT_TRUE(pump_until([&] { return read == "ab."; })) << read;
  pair.send("c");
  pump_idle();
  EXPECT_EQ(read, "ab.");
  EXPECT_FALSE(off_main);
}

TEST_F(ReadableWatchTest, a_dropped_watch_is_not_called_for_data_that_comes_after) {
  SocketPair pair;
  int calls = 0;
  auto watch = watch_readable_on_main(pair.fds[0], [&] {
    ++calls;
    return true;
  });
  watch.reset();
  pair.send("a");
  pump_idle();
  EXPECT_EQ(calls, 0);
}

TEST_F(ReadableWatchTest, dropping_from_another_thread_waits_for_the_call_in_progress) {
  SocketPair pair;
  std::atomic<bool> in_call{false};
  std::atomic<bool> dropping{false};
  std::atomic<bool> running_after_drop{false};
  auto watch = watch_readable_on_main(pair.fds[0], [&] {
    in_call = true;
    while (!dropping) std::this_thread::yield();
    // Long enough for a drop that does not wait to have returned.
    for (int i = 0; i < 10000; ++i) std::this_thread::yield();
    char byte;
    [[maybe_unused]] auto n = ::read(pair.fds[0], &byte, 1);
    in_call = false;
    return true;
  });
  std::thread dropper([&] {
    while (!in_call) std::this_thread::yield();
    dropping = true;
    watch.reset();
    running_after_drop = in_call.load();
  });
  pair.send("a");
  ASSERT_TRUE(pump_until([&] { return dropping.load() && !in_call; }));
  dropper.join();
  EXPECT_FALSE(running_after_drop);
}

}  // namespace
}  // namespace lorvo::framework
