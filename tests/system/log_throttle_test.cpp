/*
 * Checks the limit on web-view error records by passing chosen times to allow_log_at, so no test
 * waits or depends on the clock. The window and its count are shared by the whole process, so each
 * run begins with reset_for_tests. The table test counts what passes from whole lists of records,
 * while the other two step call by call over a window's end and a clock set back.
 */
#include "utils/log_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace throttle = lorvo::system::log_throttle;
using lorvo::logging::Level;

namespace {

constexpr uint64_t kT0 = 1'750'000'000'000;  // a realistic epoch time in ms
constexpr std::string_view kWebView = throttle::kWebViewBindingTarget;

// target is only a view, so the text behind it must outlive the record; the literals and constants
// used here do.
struct Record {
  uint64_t at_ms;  // offset from kT0
  Level level = Level::kError;
  std::string_view target = kWebView;
};

// How many of the records are kept, starting from a fresh throttle.
size_t kept(const std::vector<Record>& records) {
  // The cases all start at kT0, so without the reset a case would inherit the used-up window of
  // the one before it.
  throttle::reset_for_tests();
  size_t n = 0;
  for (const auto& r : records)
    if (throttle::allow_log_at(r.level, r.target, kT0 + r.at_ms)) ++n;
  return n;
}

std::vector<Record> burst(size_t count, uint64_t spacing_ms, Level level = Level::kError,
                          std::string_view target = kWebView) {
  std::vector<Record> records;
  // The first record is at offset 0. For burst(25, 20) the last is at 24 * 20 = 480 ms, inside one
  // window; with 1200 ms spacing each record finds the previous window over.
  for (size_t i = 0; i < count; ++i) records.push_back({i * spacing_ms, level, target});
  return records;
}

}  // namespace

TEST(LogThrottle, keeps_at_most_twenty_web_view_errors_per_fixed_window) {
  struct Case {
    const char* name;
    std::vector<Record> records;
    size_t kept;
  } cases[] = {
      {"25 errors within 500 ms", burst(25, 20), 20},
      {"errors every 1200 ms each open a window", burst(10, 1200), 10},
      {"30 warnings in one burst pass", burst(30, 0, Level::kWarn), 30},
      {"30 info records pass", burst(30, 0, Level::kInfo), 30},
      {"the web-view library's errors are throttled too",
       burst(25, 0, Level::kError, throttle::kWebKitTarget), 20},
      {"a longer path holding the name is not throttled",
       burst(25, 0, Level::kError, "desktop_lib::framework::webview::scheme"), 25},
      {"a path ending in the library name is not throttled",
       burst(25, 0, Level::kError, "desktop_lib::webkit"), 25},
      {"another target is not throttled", burst(40, 0, Level::kError, "desktop_lib::app"), 40},
      {"both throttled targets share one window",
       [] {
         auto a = burst(15, 0);
         auto b = burst(15, 0, Level::kError, throttle::kWebKitTarget);
         // 15 and 15 records at the same time: the first 15 pass, then 5 of the second target fill
         // the window to 20. Separate counts would let all 30 through.
         a.insert(a.end(), b.begin(), b.end());
         return a;
       }(),
       20},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.records), c.kept) << c.name;
}

TEST(LogThrottle, window_is_fixed_from_its_first_record_and_refused_records_count) {
  throttle::reset_for_tests();
  // The window opens at t=0: 20 pass, the rest of it is refused.
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(throttle::allow_log_at(Level::kError, kWebView, kT0 + 900)) << i;
  // The first record came at 900 ms, so 950 and 999 still lie in its window, which ends at 1900.
  EXPECT_FALSE(throttle::allow_log_at(Level::kError, kWebView, kT0 + 950));
  EXPECT_FALSE(throttle::allow_log_at(Level::kError, kWebView, kT0 + 999 + 0));
  // 1000 ms after the window's start (not after its last record) a new one opens.
  EXPECT_TRUE(throttle::allow_log_at(Level::kError, kWebView, kT0 + 900 + 1000));
  // The record at 1900 and these 19 make 20, so the next is refused. A window aligned to whole
  // seconds would have restarted at 2000 and let it pass.
  for (int i = 0; i < 19; ++i)
    EXPECT_TRUE(throttle::allow_log_at(Level::kError, kWebView, kT0 + 2000)) << i;
  EXPECT_FALSE(throttle::allow_log_at(Level::kError, kWebView, kT0 + 2000));
  // Non-error records never touch the count.
  EXPECT_TRUE(throttle::allow_log_at(Level::kWarn, kWebView, kT0 + 2000));
}

TEST(LogThrottle, a_clock_that_goes_backwards_stays_in_the_current_window) {
  throttle::reset_for_tests();
  EXPECT_TRUE(throttle::allow_log_at(Level::kError, kWebView, kT0 + 5000));
  // These times lie 5000 ms before the window's start. An unsigned difference would wrap to a huge
  // age and open a new window; instead they must fill the current one, 1 + 19 = 20.
  for (int i = 0; i < 19; ++i)
    EXPECT_TRUE(throttle::allow_log_at(Level::kError, kWebView, kT0)) << i;
  EXPECT_FALSE(throttle::allow_log_at(Level::kError, kWebView, kT0));
}
