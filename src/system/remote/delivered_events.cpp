/*
 * Remembers, within two limits, which event ids each sender delivered and when. A repeat is
 * answered from senders_ and changes nothing, so it does not make its sender more recent. A sender
 * dropped from recency_ loses its remembered ids as well.
 */
#include "system/remote/delivered_events.h"

#include <algorithm>

namespace lorvo::system::remote {

void DeliveredEvents::make_newest(const std::string& sender) {
  auto it = std::find(recency_.begin(), recency_.end(), sender);
  if (it != recency_.end()) recency_.erase(it);
  recency_.push_back(sender);
  while (recency_.size() > limits_.senders) {
    senders_.erase(recency_.front());
    recency_.pop_front();
  }
}

std::optional<std::string> DeliveredEvents::note(const std::string& sender,
                                                 const std::string& event_id,
                                                 const std::string& delivered_at) {
  if (auto known = senders_.find(sender); known != senders_.end()) {
    auto event = known->second.delivered_at.find(event_id);
    if (event != known->second.delivered_at.end()) return event->second;
  }
  make_newest(sender);
  Sender& entry = senders_[sender];
  entry.delivered_at.emplace(event_id, delivered_at);
  entry.order.push_back(event_id);
  // With a limit of 1024, the 1025th id pushes out the first, which would then count as new.
  while (entry.order.size() > limits_.events_per_sender) {
    entry.delivered_at.erase(entry.order.front());
    entry.order.pop_front();
  }
  return std::nullopt;
}

}  // namespace lorvo::system::remote
