#include "domain/hotkey_edge_order.h"

#include <gtest/gtest.h>

namespace lorvo::domain::keyboard {
namespace {

TEST(HotkeyEdgeOrder, admits_only_edges_newer_than_the_last_one_applied_for_the_action) {
  struct Case {
    const char* action;
    uint64_t stamp;
    bool admitted;
  };
  const Case cases[] = {
      {"dictate", 200, true},  {"dictate", 100, false},  // overtaken: older than the last applied
      {"open-chat", 50, true},                           // its own order
      {"dictate", 200, false},                           // the same edge again
      {"dictate", 300, true},  {"dictate", 250, false}, {"open-chat", 60, true},
  };
  HotkeyEdgeOrder order;
  for (const auto& c : cases)
    EXPECT_EQ(order.admit(c.action, c.stamp), c.admitted) << c.action << " " << c.stamp;
}

}  // namespace
}  // namespace lorvo::domain::keyboard
