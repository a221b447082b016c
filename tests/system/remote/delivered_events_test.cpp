// The memory of delivered events: repeats are known, and it stays bounded.
#include "system/remote/delivered_events.h"

#include <gtest/gtest.h>

namespace lorvo::system::remote {
namespace {

TEST(DeliveredEvents, a_repeat_gives_the_first_time_and_old_entries_make_way) {
  DeliveredEvents events({/*events_per_sender=*/2, /*senders=*/2});
  EXPECT_FALSE(events.note("a", "e1", "t1"));
  EXPECT_EQ(events.note("a", "e1", "t2"), "t1");
  EXPECT_FALSE(events.note("b", "e1", "t3")) << "ids are per sender";
  EXPECT_FALSE(events.note("a", "e2", "t4"));
  EXPECT_FALSE(events.note("a", "e3", "t5"));
  EXPECT_FALSE(events.note("a", "e1", "t6")) << "past the per-sender bound the oldest is forgotten";
  EXPECT_EQ(events.note("a", "e3", "t7"), "t5");
  // A third sender makes the least recently delivered one (b) go.
  EXPECT_FALSE(events.note("c", "e1", "t8"));
  EXPECT_FALSE(events.note("b", "e1", "t9"));
  EXPECT_EQ(events.note("c", "e1", "t10"), "t8");
}

}  // namespace
}  // namespace lorvo::system::remote
