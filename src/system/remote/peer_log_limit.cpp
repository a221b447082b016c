// Per-peer and whole log limiting; see peer_log_limit.h.
#include "system/remote/peer_log_limit.h"

#include <fmt/format.h>

namespace lorvo::system::remote {

namespace {

// Rounds down: 60'000 ms gives 60, and an interval below one second would show as 0 s in the
// summaries.
long long seconds_of(std::chrono::milliseconds interval) {
  return std::chrono::duration_cast<std::chrono::seconds>(interval).count();
}

}  // namespace

bool PeerLogLimit::take_line(Clock::time_point now) {
  // The budget's interval begins with the first line asked for; close_budget clears the start so
  // that the next line opens a new one.
  if (!budget_.start) budget_.start = now;
  if (budget_.written >= options_.lines_per_interval) return false;
  ++budget_.written;
  return true;
}

void PeerLogLimit::close_peer(const std::string& peer, const Window& window, Clock::time_point now,
                              std::vector<std::string>& out) {
  // What the peer had beyond its own share. With a share of 5, 12 events and 2 of the first 5
  // stopped by the budget, 12 - 3 - 2 leaves 7; the other 2 are already in the budget's totals.
  size_t left = window.events - window.written - window.left_by_budget;
  if (left == 0) return;
  if (!take_line(now)) {
    budget_.left_out += left;
    // A peer with events stopped by the budget was counted in note when the first was stopped;
    // counting it here too would name it twice.
    if (window.left_by_budget == 0) ++budget_.peers_left_out;
    return;
  }
  out.push_back(fmt::format("Remote receiver left out {} more log lines about peer {} in {} s",
                            left, peer, seconds_of(options_.interval)));
}

void PeerLogLimit::close_budget(std::vector<std::string>& out) {
  if (budget_.left_out > 0)
    out.push_back(fmt::format(
        "Remote receiver left out {} more log lines about {} peers in {} s: too many at once",
        budget_.left_out, budget_.peers_left_out, seconds_of(options_.interval)));
  budget_ = Budget{};
}

void PeerLogLimit::close_ended(Clock::time_point now, std::vector<std::string>& out) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (now - it->second.start < options_.interval) {
      ++it;
      continue;
    }
    close_peer(it->first, it->second, now, out);
    it = peers_.erase(it);
  }
  // The budget closes last, since close_peer above can still add to the totals its line reports.
  if (budget_.start && now - *budget_.start >= options_.interval) close_budget(out);
}

PeerLogLimit::Decision PeerLogLimit::note(const std::string& peer, Clock::time_point now) {
  Decision decision;
  close_ended(now, decision.summaries);
  // A peer already in the table needs no room. For a new one the windows are closed before the
  // table is emptied, so their counts end up in a summary or in the budget's totals.
  if (peers_.size() >= options_.max_peers && !peers_.contains(peer)) {
    for (const auto& [name, window] : peers_) close_peer(name, window, now, decision.summaries);
    peers_.clear();
  }
  auto [it, added] = peers_.try_emplace(peer, Window{now});
  Window& window = it->second;
  // The comparison sees the count before the increment: with a share of 5, events 1 to 5 compare 0
  // to 4 and pass, and the sixth compares 5.
  bool own_share = window.events++ < options_.full_lines_per_interval;
  if (!own_share) return decision;
  if (take_line(now)) {
    ++window.written;
    decision.write_line = true;
    return decision;
  }
  if (window.left_by_budget++ == 0) ++budget_.peers_left_out;
  ++budget_.left_out;
  return decision;
}

std::vector<std::string> PeerLogLimit::summaries_due(Clock::time_point now) {
  std::vector<std::string> out;
  close_ended(now, out);
  return out;
}

std::optional<PeerLogLimit::Clock::time_point> PeerLogLimit::next_summary_at() const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point start) {
    auto due = start + options_.interval;
    if (!next || due < *next) next = due;
  };
  // Starts with nothing left out are passed over, so a fully logged interval asks for no timer.
  if (budget_.start && budget_.left_out > 0) consider(*budget_.start);
  for (const auto& [peer, window] : peers_)
    if (window.events > window.written + window.left_by_budget) consider(window.start);
  return next;
}

std::vector<std::string> PeerLogLimit::flush() {
  std::vector<std::string> out;
  auto now = Clock::now();
  for (const auto& [peer, window] : peers_) close_peer(peer, window, now, out);
  peers_.clear();
  // After the peers, because a summary the budget refuses is added to the budget's own line.
  close_budget(out);
  return out;
}

}  // namespace lorvo::system::remote
