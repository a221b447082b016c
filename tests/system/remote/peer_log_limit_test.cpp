// The per-peer log limit with time stepped by hand.
#include "system/remote/peer_log_limit.h"

#include <gtest/gtest.h>

namespace lorvo::system::remote {
namespace {

using std::chrono::milliseconds;
using Clock = PeerLogLimit::Clock;

TEST(PeerLogLimit, writes_a_few_lines_per_peer_and_interval_then_one_summary) {
  PeerLogLimit limit({milliseconds(1000), 2, 16});
  const Clock::time_point t0{};
  struct Step {
    const char* peer;
    int at_ms;
    bool writes;
    std::vector<std::string> summaries;
  };
  const Step steps[] = {
      {"10.0.0.1", 0, true, {}},
      {"10.0.0.1", 10, true, {}},
      {"10.0.0.1", 20, false, {}},
      {"10.0.0.1", 30, false, {}},
      {"10.0.0.2", 40, true, {}},  // another peer has its own share
      {"10.0.0.2", 999, true, {}},
      // The first interval of 10.0.0.1 is over: its summary, then a new share.
      {"10.0.0.1",
       1000,
       true,
       {"Remote receiver left out 2 more log lines about peer 10.0.0.1 in 1 s"}},
      // 10.0.0.2 used its share without going over: no summary.
      {"10.0.0.1", 2500, true, {}},
  };
  for (const auto& step : steps) {
    auto decision = limit.note(step.peer, t0 + milliseconds(step.at_ms));
    EXPECT_EQ(decision.write_line, step.writes) << step.peer << " at " << step.at_ms;
    EXPECT_EQ(decision.summaries, step.summaries) << step.peer << " at " << step.at_ms;
  }
}

TEST(PeerLogLimit, flush_sums_up_what_was_left_out_and_forgets_every_peer) {
  PeerLogLimit limit({milliseconds(1000), 1, 16});
  const Clock::time_point t0{};
  for (int i = 0; i < 4; ++i) limit.note("a", t0);
  limit.note("b", t0);
  EXPECT_EQ(limit.flush(),
            std::vector<std::string>{"Remote receiver left out 3 more log lines about peer a in 1 s"});
  EXPECT_TRUE(limit.note("a", t0).write_line) << "a fresh share after the flush";
}

TEST(PeerLogLimit, many_peers_do_not_grow_the_table_without_bound) {
  PeerLogLimit limit({milliseconds(1000), 1, 3});
  const Clock::time_point t0{};
  for (const char* peer : {"a", "b", "c"}) {
    limit.note(peer, t0);
    limit.note(peer, t0);
  }
  auto decision = limit.note("d", t0);
  EXPECT_TRUE(decision.write_line);
  EXPECT_EQ(decision.summaries.size(), 3u) << "the full table is summed up and emptied";
}

}  // namespace
}  // namespace lorvo::system::remote
