/*
 * Keeps a listener's connections in a map ordered by id, so walking it goes from oldest to newest.
 * Eviction and closing take the closers out under the lock and call them after releasing it, so a
 * closer may call back into this object.
 */
#include "system/open_connections.h"

#include <algorithm>
#include <vector>

namespace lorvo::system {

uint64_t OpenConnections::add(std::string peer, Closer close) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, which makes map order the order of age.
  uint64_t id = ++next_id_;
  entries_.emplace(id, Entry{std::move(peer), std::move(close), false});
  return id;
}

void OpenConnections::vet(uint64_t id) {
  std::lock_guard lock(mutex_);
  // An unknown id is ignored, as the connection may have been evicted meanwhile.
  if (auto it = entries_.find(id); it != entries_.end()) it->second.vetted = true;
}

bool OpenConnections::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  return entries_.erase(id) > 0;
}

bool OpenConnections::contains(uint64_t id) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(id);
}

size_t OpenConnections::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t OpenConnections::unvetted() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [](const auto& e) { return !e.second.vetted; }));
}

size_t OpenConnections::unvetted_from(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) {
    return !e.second.vetted && e.second.peer == peer;
  }));
}

std::optional<std::string> OpenConnections::evict_oldest_unvetted() {
  Closer close;
  std::string peer;
  {
    std::lock_guard lock(mutex_);
    // The first match has the lowest id and is therefore the oldest.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [](const auto& e) { return !e.second.vetted; });
    if (it == entries_.end()) return std::nullopt;
    close = std::move(it->second.close);
    peer = std::move(it->second.peer);
    entries_.erase(it);
  }
  if (close) close();
  return peer;
}

void OpenConnections::close_all() {
  std::vector<Closer> closers;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) closers.push_back(std::move(entry.close));
    // Cleared before the closers run, so a remove() from one of them returns false.
    entries_.clear();
  }
  for (auto& close : closers)
    if (close) close();
}

}  // namespace lorvo::system
