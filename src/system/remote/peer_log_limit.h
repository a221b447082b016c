// How often the receiver writes about one peer. The listener is open to the
// whole network, so a stranger can make it refuse or drop connections as fast
// as it can open them; one log line each would fill the disk. Per peer
// address and fixed interval, the first few events are logged in full and
// the rest only counted; once the interval is over, one summary line says how
// many were left out. Time is passed in, so tests can step it.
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

  // The summary lines of every peer with events left out, as at the end of
  // their intervals; the table is emptied (at stop).
  std::vector<std::string> flush();

 private:
  struct Window {
    Clock::time_point start;
    size_t events = 0;
  };
  std::optional<std::string> summary(const std::string& peer, const Window& window) const;
  void close_ended(Clock::time_point now, std::vector<std::string>& out);

  PeerLogOptions options_;
  std::map<std::string, Window> peers_;
};

}  // namespace lorvo::system::remote
