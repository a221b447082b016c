/*
 * Feeds one backoff object a series of process lifetimes and checks the delay it returns after
 * each exit.
 */
#include "system/keyboard/respawn_backoff.h"

#include <gtest/gtest.h>

using lorvo::system::keyboard::RespawnBackoff;
using namespace std::chrono;

TEST(RespawnBackoff, doubles_from_50_ms_to_5_s_and_resets_after_a_healthy_minute) {
  struct Case {
    steady_clock::duration lifetime;
    milliseconds delay;
  } cases[] = {
      {10ms, 50ms},   {10ms, 100ms},  {10ms, 200ms}, {10ms, 400ms}, {10ms, 800ms}, {10ms, 1600ms},
      {10ms, 3200ms}, {10ms, 5000ms}, {59s, 5000ms}, {60s, 50ms},   {1s, 100ms},   {2min, 50ms},
  };
  RespawnBackoff backoff;
  // State carries over between rows, so their order matters: 59s still gives 5000ms, 60s resets to
  // 50ms, and the next 1s gives 100ms.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(backoff.after_exit(cases[i].lifetime), cases[i].delay) << "exit " << i;
}
