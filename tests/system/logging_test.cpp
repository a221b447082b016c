/*
 * Follows a record through the logging facade: the level filter, the throttle, the formatting, and
 * the hand-over to the registered sinks. CapturedLines stands in for a real output and is
 * registered for as long as it lives. The last two tests log while no output exists yet and expect
 * the early buffer to deliver on flush. Sinks, throttle and buffer are shared by the process, so a
 * test must remove, reset or flush what it uses.
 */
#include "utils/logging.h"
#include "utils/early_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "utils/log_throttle.h"

namespace logging = lorvo::logging;
using logging::Level;

namespace {

// Collects the lines the facade hands to its outputs while it lives.
class CapturedLines {
 public:
  CapturedLines() {
    // The sink holds this, so the object must not move while registered; the mutex member already
    // rules out copying and moving.
    id_ = logging::add_sink([this](const std::string& line, const logging::Record&) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  // The destructor's body runs before the members are destroyed, so the sink is unregistered while
  // mutex_ and lines_ still exist.
  ~CapturedLines() { logging::remove_sink(id_); }
  // Returns a copy made under the lock, so a caller can go on reading it while further lines
  // arrive.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  int id_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string today_local() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &t);
  return buf;
}

}  // namespace

TEST(Logging, formats_lines_with_local_date_time_level_and_target) {
  // The date is taken before and after the call, so a midnight in between does not fail the test:
  // the line must carry one of the two.
  std::string before = today_local();
  std::string line =
      logging::format_line(Level::kInfo, "desktop_lib::app", "Starting application setup...");
  std::string after = today_local();
  EXPECT_THAT(line, ::testing::MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\])"
                                            R"(\[INFO\]\[desktop_lib::app\] Starting application setup\.\.\.)"));
  // Skips the opening bracket and takes the ten characters of YYYY-MM-DD.
  std::string date = line.substr(1, 10);
  EXPECT_TRUE(date == before || date == after) << line;
  for (auto [level, name] : {std::pair{Level::kError, "ERROR"},
                             {Level::kWarn, "WARN"},
                             {Level::kDebug, "DEBUG"},
                             {Level::kTrace, "TRACE"}})
    EXPECT_NE(logging::format_line(level, "t", "m").find(std::string("][") + name + "][t] m"),
              std::string::npos);
}

TEST(Logging, levels_drop_trace_and_the_http_libraries_debug_records) {
  // The target is matched by whole path segments: "curl" and "curl::multi" lose their debug
  // records, while "curly" only begins with the same letters and keeps them.
  struct Case {
    Level level;
    const char* target;
    bool written;
  } cases[] = {
      {Level::kTrace, "desktop_lib::app", false},
      {Level::kDebug, "desktop_lib::app", true},
      {Level::kError, "desktop_lib::app", true},
      {Level::kDebug, "curl", false},
      {Level::kDebug, "curl::multi", false},
      {Level::kInfo, "curl", true},
      {Level::kWarn, "libcurl::connect", true},
      {Level::kDebug, "curly", true},
      {Level::kDebug, "desktop_lib::system::http", true},
  };
  for (const auto& c : cases) {
    CapturedLines captured;
    logging::write(c.level, c.target, "record");
    EXPECT_EQ(captured.lines().size(), c.written ? 1u : 0u)
        << c.target << " " << logging::level_name(c.level);
    // enabled must agree with what write does, so that a caller can ask it first and skip building
    // a message nobody gets.
    EXPECT_EQ(logging::enabled(c.level, c.target), c.written) << c.target;
  }
}

TEST(Logging, web_view_error_bursts_are_throttled_before_the_outputs) {
  // Earlier records in this process may have used up the current window. This test runs on the
  // real clock, so the 25 calls also have to finish within one window.
  lorvo::system::log_throttle::reset_for_tests();
  CapturedLines captured;
  for (int i = 0; i < 25; ++i)
    logging::error(lorvo::system::log_throttle::kWebViewBindingTarget, "console error {}", i);
  auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 20u);
  // The first 20 pass, numbers 0 to 19; the records refused are the latest ones.
  EXPECT_NE(lines.back().find("console error 19"), std::string::npos);
}

TEST(Logging, an_output_that_logs_or_throws_does_not_stop_the_others) {
  // Logging only on "first" keeps this sink from answering its own record and recursing without
  // end.
  int reentrant = logging::add_sink([](const std::string&, const logging::Record& r) {
    if (r.message == "first") logging::info("desktop_lib::test", "logged from inside an output");
  });
  int throwing = logging::add_sink(
      [](const std::string&, const logging::Record&) { throw std::runtime_error("x"); });
  CapturedLines captured;
  logging::info("desktop_lib::test", "first");
  logging::info("desktop_lib::test", "second");
  logging::remove_sink(reentrant);
  logging::remove_sink(throwing);
  auto lines = captured.lines();
  // Three records are logged but two lines arrive: the one logged from inside an output reaches no
  // output, and the exception does not keep the others from this sink.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] first"), std::string::npos);
  EXPECT_NE(lines[1].find("] second"), std::string::npos);
}

namespace {

TEST(LoggingEarlyBuffer, records_before_the_outputs_reach_them_with_their_time_once) {
  logging::begin_early_buffer();
  ASSERT_TRUE(logging::early_buffer_open());
  logging::warn("desktop_lib::db::health", "[db_health] {}", "INTEGRITY CHECK FAILED");
  logging::info("desktop_lib::db::health", "restored");
  std::vector<std::string> before_flush;
  {
    CapturedLines outputs;  // the log file and standard output, installed later
    // Adding an output does not deliver the buffered records by itself; the flush does.
    EXPECT_TRUE(outputs.lines().empty());
    logging::flush_early_records();
    // Taken right after the flush and before "after" is logged, so it holds exactly the two
    // buffered records.
    before_flush = outputs.lines();
    logging::info("desktop_lib::app", "after");
    auto lines = outputs.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(
        lines[0],
        ::testing::EndsWith("[WARN][desktop_lib::db::health] [db_health] INTEGRITY CHECK FAILED"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("[INFO][desktop_lib::db::health] restored"));
    EXPECT_THAT(lines[2], ::testing::EndsWith("after"));
    logging::flush_early_records();  // closed: nothing comes twice
    EXPECT_EQ(outputs.lines().size(), 3u);
  }
  EXPECT_FALSE(logging::early_buffer_open());
  ASSERT_EQ(before_flush.size(), 2u);
  EXPECT_THAT(before_flush[0], ::testing::StartsWith("[" + today_local()));
}

TEST(LoggingEarlyBuffer, keeps_its_capacity_and_says_how_many_did_not_fit) {
  logging::begin_early_buffer();
  // Seven records more than fit: the buffer keeps the oldest, from "record 0" on, and drops the
  // newest.
  for (size_t i = 0; i < logging::kEarlyBufferCapacity + 7; ++i)
    logging::info("desktop_lib::test", "record {}", i);
  CapturedLines outputs;
  logging::flush_early_records();
  auto lines = outputs.lines();
  // The extra line is the closing notice, which counts the dropped records and comes after the
  // kept ones.
  ASSERT_EQ(lines.size(), logging::kEarlyBufferCapacity + 1);
  EXPECT_THAT(lines.front(), ::testing::EndsWith("record 0"));
  EXPECT_THAT(lines.back(), ::testing::EndsWith("7 start-up records did not fit the early buffer"));
}

}  // namespace
