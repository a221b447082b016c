// The per-peer log limit with time stepped by hand.
#include "system/remote/peer_log_limit.h"

#include <gtest/gtest.h>

namespace lorvo::system::remote {
namespace {

using std::chrono::milliseconds;
using Clock = PeerLogLimit::Clock;

TEST(PeerLogLimit, writes_a_few_lines_per_peer_and_interval_then_one_summary) {
  // The values are the interval, the full lines each peer may have in it, and the number of peers
  // the table holds. The shared budget is left at its default.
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
  // One line of the four is written and three are left out. Peer b stays within its share, so the
  // flush has nothing to say about it.
  for (int i = 0; i < 4; ++i) limit.note("a", t0);
  limit.note("b", t0);
  EXPECT_EQ(limit.flush(),
            std::vector<std::string>{"Remote receiver left out 3 more log lines about peer a in 1 s"});
  EXPECT_TRUE(limit.note("a", t0).write_line) << "a fresh share after the flush";
}

TEST(PeerLogLimit, many_peers_do_not_grow_the_table_without_bound) {
  // Three peers fill the table, and each has one line left out by its second note. The fourth peer
  // then forces three summaries and still gets its own line.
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

TEST(PeerLogLimit, all_peers_share_one_budget_and_one_line_sums_up_the_rest) {
  // The last value is the budget shared by all peers. Each address is noted once, so the share of
  // 5 is never reached: 3 of 10 lines are written and 7 left out.
  PeerLogLimit limit({milliseconds(1000), 5, 1024, 3});
  const Clock::time_point t0{};
  size_t written = 0;
  for (int i = 0; i < 10; ++i)
    written += limit.note("10.0.0." + std::to_string(i), t0 + milliseconds(i)).write_line;
  EXPECT_EQ(written, 3u) << "one line each from many addresses is still limited as a whole";
  ASSERT_TRUE(limit.next_summary_at());
  EXPECT_EQ(*limit.next_summary_at(), t0 + milliseconds(1000));
  // Asking too early must not use up the summary, as the call at 1000 still has to return it.
  EXPECT_TRUE(limit.summaries_due(t0 + milliseconds(999)).empty());
  EXPECT_EQ(
      limit.summaries_due(t0 + milliseconds(1000)),
      std::vector<std::string>{
          "Remote receiver left out 7 more log lines about 7 peers in 1 s: too many at once"});
  EXPECT_FALSE(limit.next_summary_at()) << "nothing left to sum up";
  EXPECT_TRUE(limit.note("10.0.0.1", t0 + milliseconds(1001)).write_line) << "a new budget";
}

TEST(PeerLogLimit, summaries_of_single_peers_count_against_the_budget) {
  // The first lines of a, b and c use three of the budget of four, which leaves one for a summary.
  // The last line then counts one line each for b and c.
  PeerLogLimit limit({milliseconds(1000), 1, 1024, 4});
  const Clock::time_point t0{};
  for (const char* peer : {"a", "a", "b", "b", "c", "c"}) limit.note(peer, t0);
  // Each peer wrote its one line and had one more left out. At the end the
  // budget has room for one summary, a's; the other two are summed up.
  EXPECT_EQ(
      limit.summaries_due(t0 + milliseconds(1000)),
      (std::vector<std::string>{
          "Remote receiver left out 1 more log lines about peer a in 1 s",
          "Remote receiver left out 2 more log lines about 2 peers in 1 s: too many at once"}));
}

}  // namespace
}  // namespace lorvo::system::remote
