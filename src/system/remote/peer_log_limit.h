// How often the receiver writes about peers. The listener is open to the
// whole network, so a stranger can make it refuse or drop connections as fast
// as it can open them, from one address or from thousands; one log line each
// would fill the disk. Per peer address and fixed interval, the first few
// events are logged in full and the rest only counted; once the interval is
// over, one summary line says how many were left out. All peers together
// also share a budget of lines per interval (summaries included): past it
// every event is only counted, and when that interval is over one line sums
// up what the budget left out. Time is passed in, so tests can step it.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lorvo::system::remote {

struct PeerLogOptions {
  std::chrono::milliseconds interval{60'000};
  size_t full_lines_per_interval = 5;
  // Past this many peers in one interval the table is summarised and emptied,
  // so many addresses cannot grow it without bound either.
  size_t max_peers = 1024;
  // Lines about all peers together in one interval, summaries included.
  size_t lines_per_interval = 50;
};

class PeerLogLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PeerLogLimit(PeerLogOptions options = {}) : options_(options) {}

  struct Decision {
    bool write_line = false;             // log this event's own line
    std::vector<std::string> summaries;  // lines for intervals that ended
  };

  // One event about `peer` at `now`.
  Decision note(const std::string& peer, Clock::time_point now);

  // The summary lines of the intervals that ended by `now`.
  std::vector<std::string> summaries_due(Clock::time_point now);
  // When the next summary line will be due, if one will.
  std::optional<Clock::time_point> next_summary_at() const;

  // The summary lines of every peer with events left out, and of the whole
  // budget, as at the end of their intervals; everything is forgotten (at
  // stop).
  std::vector<std::string> flush();

 private:
  struct Window {
    Clock::time_point start;
    size_t events = 0;
    size_t written = 0;
    size_t left_by_budget = 0;  // counted in the whole budget's summary
  };
  struct Budget {
    std::optional<Clock::time_point> start;
    size_t written = 0;
    size_t left_out = 0;
    size_t peers_left_out = 0;
  };
  // Whether the whole budget allows one more line now; counts it if so.
  bool take_line(Clock::time_point now);
  void close_peer(const std::string& peer, const Window& window, Clock::time_point now,
                  std::vector<std::string>& out);
  void close_ended(Clock::time_point now, std::vector<std::string>& out);
  void close_budget(std::vector<std::string>& out);

  PeerLogOptions options_;
  std::map<std::string, Window> peers_;
  Budget budget_;
};

}  // namespace lorvo::system::remote
