// Per-peer log limiting; see peer_log_limit.h.
#include "system/remote/peer_log_limit.h"

#include <fmt/format.h>

namespace lorvo::system::remote {

std::optional<std::string> PeerLogLimit::summary(const std::string& peer,
                                                 const Window& window) const {
  if (window.events <= options_.full_lines_per_interval) return std::nullopt;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options_.interval).count();
  return fmt::format("Remote receiver left out {} more log lines about peer {} in {} s",
                     window.events - options_.full_lines_per_interval, peer, seconds);
}

void PeerLogLimit::close_ended(Clock::time_point now, std::vector<std::string>& out) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (now - it->second.start < options_.interval) {
      ++it;
      continue;
    }
    if (auto line = summary(it->first, it->second)) out.push_back(std::move(*line));
    it = peers_.erase(it);
  }
}

PeerLogLimit::Decision PeerLogLimit::note(const std::string& peer, Clock::time_point now) {
  Decision decision;
  close_ended(now, decision.summaries);
  if (peers_.size() >= options_.max_peers && !peers_.contains(peer)) {
    auto rest = flush();
    decision.summaries.insert(decision.summaries.end(), rest.begin(), rest.end());
  }
  auto [it, added] = peers_.try_emplace(peer, Window{now, 0});
  decision.write_line = ++it->second.events <= options_.full_lines_per_interval;
  return decision;
}

std::vector<std::string> PeerLogLimit::flush() {
  std::vector<std::string> out;
  for (const auto& [peer, window] : peers_)
    if (auto line = summary(peer, window)) out.push_back(std::move(*line));
  peers_.clear();
  return out;
}

}  // namespace lorvo::system::remote
