// Child processes: output lines in order, the termination last, the exit
// code or signal, extra environment, standard input.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "framework/plugins/child_process.h"

namespace lorvo::framework::child_process {
namespace {

// Runs real /bin/sh children and checks what spawn reports about them. The handler appends events
// under a mutex and wakes the test thread, which blocks on the condition variable until a given
// line or the end has come. Each test then turns the events into short strings and compares them
// one stream at a time, since the order between stdout and stderr is not fixed.
class Collected {
 public:
  EventHandler handler() {
    return [this](const Event& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }
  // Searches the whole history, so a line that came before the call counts too. The kind is not
  // checked; after ten seconds the answer is false.
  bool wait_for_line(const std::string& line) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : events_)
        if (e.line == line) return true;
      return false;
    });
  }
  std::vector<Event> wait_until_end() {
    std::unique_lock lock(mutex_);
    // The result of the wait is dropped: on a timeout the caller gets what has come so far, and
    // its comparison fails instead of hanging. Only the newest event is looked at, so the end must
    // be the last one.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      return !events_.empty() && (events_.back().kind == Event::Kind::kTerminated ||
                                  events_.back().kind == Event::Kind::kError);
    });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

std::string describe(const Event& e) {
  switch (e.kind) {
    case Event::Kind::kStdout:
      return "out:" + e.line;
    case Event::Kind::kStderr:
      return "err:" + e.line;
    case Event::Kind::kError:
      return "error:" + e.line;
    case Event::Kind::kTerminated:
      // Code and signal are both optional and a missing one shows as "-": exit 3 gives "end:3/-",
      // signal 9 gives "end:-/9".
      return "end:" + (e.code ? std::to_string(*e.code) : "-") + "/" +
             (e.signal ? std::to_string(*e.signal) : "-");
  }
  return "";
}

// The termination is kept with either stream, so a comparison also shows that none of that
// stream's lines came after it.
std::vector<std::string> describe_all(const std::vector<Event>& events, Event::Kind only) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.kind == only || e.kind == Event::Kind::kTerminated) out.push_back(describe(e));
  return out;
}

TEST(ChildProcess, reports_lines_then_the_exit_code_with_extra_environment) {
  app::Runtime runtime(2);
  Collected collected;
  // The shell's printf receives \r\n as escapes. "two" must lose both characters, and
  // "no-newline", which no line end closes, must still be delivered before the termination.
  auto child = spawn(
      runtime,
      {"/bin/sh",
       {"-c", "echo \"port=$HELPER_PORT\"; printf 'two\\r\\nno-newline'; echo oops >&2; exit 3"},
       {{"HELPER_PORT", "0"}}},
      collected.handler());
  ASSERT_TRUE(child) << child.error();
  auto events = collected.wait_until_end();
  EXPECT_EQ(describe_all(events, Event::Kind::kStdout),
            (std::vector<std::string>{"out:port=0", "out:two", "out:no-newline", "end:3/-"}));
  EXPECT_EQ(describe_all(events, Event::Kind::kStderr),
            (std::vector<std::string>{"err:oops", "end:3/-"}));
  for (const auto& e : events) EXPECT_EQ(e.pid, (*child)->pid());
}

TEST(ChildProcess, kill_ends_it_with_the_signal_and_stdin_reaches_it) {
  app::Runtime runtime(2);
  Collected collected;
  auto child = spawn(runtime, {"/bin/sh", {"-c", "read line; echo \"got $line\"; sleep 30"}, {}},
                     collected.handler());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE((*child)->write_stdin("combo\n"));
  // Waiting for the echo proves that the input arrived, and keeps the kill from ending the shell
  // before it has answered.
  ASSERT_TRUE(collected.wait_for_line("got combo"));
  ASSERT_TRUE((*child)->kill());
  auto events = collected.wait_until_end();
  EXPECT_EQ(describe_all(events, Event::Kind::kStdout),
            (std::vector<std::string>{"out:got combo", "end:-/9"}));
  EXPECT_FALSE((*child)->kill()) << "a second kill after the end fails";
}

TEST(ChildProcess, a_missing_program_fails_to_spawn_and_helpers_resolve_beside_the_executable) {
  app::Runtime runtime(1);
  auto child = spawn(runtime, {"/nonexistent/helper", {}, {}}, [](const Event&) {});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find("Failed to start /nonexistent/helper"), std::string::npos)
      << child.error();
  // An empty name, dot-dot and anything with a slash are refused, so a name cannot lead out of the
  // helpers' directory.
  for (const char* bad : {"", "..", "../lorvo", "a/b"}) EXPECT_FALSE(resolve_helper(bad)) << bad;
  EXPECT_NE(resolve_helper("transcription-helper-cpu").error().find("helper executable not found"),
            std::string::npos);
}

}  // namespace
}  // namespace lorvo::framework::child_process
