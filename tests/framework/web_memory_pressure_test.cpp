// The web process's memory watch: WebKit's own thresholds, none of them
// switched off, and a poll far rarer than WebKit's 30 s.
#include "framework/web_memory_pressure.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

namespace lorvo::framework {
namespace {

// The expected thresholds come from a fresh WebKit settings object, not from numbers, so a WebKit
// with other defaults still passes; only the two poll intervals are fixed figures.
TEST(WebMemoryPressure, keeps_webkits_thresholds_and_measures_every_five_minutes) {
  WebKitMemoryPressureSettings* ours = web_process_memory_pressure_settings();
  WebKitMemoryPressureSettings* webkit = webkit_memory_pressure_settings_new();
  EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(ours),
            webkit_memory_pressure_settings_get_memory_limit(webkit));
  // Equality alone would also hold if both limits were 0, so the limit must be a real number of
  // megabytes as well.
  EXPECT_GT(webkit_memory_pressure_settings_get_memory_limit(ours), 0u);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(ours),
                   webkit_memory_pressure_settings_get_conservative_threshold(webkit));
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(ours),
                   webkit_memory_pressure_settings_get_strict_threshold(webkit));
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(ours),
                   webkit_memory_pressure_settings_get_kill_threshold(webkit));
  // Pins the default that the 300 s below is measured against: ten times fewer polls.
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(webkit), 30);
  EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(ours), 300);
  // Both objects belong to the test. The EXPECT checks carry on after a failure, so these frees
  // are reached either way.
  webkit_memory_pressure_settings_free(webkit);
  webkit_memory_pressure_settings_free(ours);
}

}  // namespace
}  // namespace lorvo::framework
