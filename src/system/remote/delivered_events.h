// Which final texts each sender has delivered here, so that one event is
// inserted once however often it arrives: a sender that lost the
// acknowledgement sends the same event again, and anyone who recorded a
// session's lines could replay them. Per sender the newest event ids are
// kept (a sender makes a fresh id for every delivery, so an old one comes
// back only as a replay); the senders kept are those delivered to most
// recently. Not thread-safe: RemoteReceiverState guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>

namespace lorvo::system::remote {

struct DeliveredEventsLimits {
  size_t events_per_sender = 1024;
  size_t senders = 64;
};

class DeliveredEvents {
 public:
  explicit DeliveredEvents(DeliveredEventsLimits limits = {}) : limits_(limits) {}

  // Notes `event_id` from `sender` as delivered at `delivered_at`. When it
  // was delivered before, nothing changes and the first delivery's time is
  // returned.
  std::optional<std::string> note(const std::string& sender, const std::string& event_id,
                                  const std::string& delivered_at);

 private:
  struct Sender {
    std::map<std::string, std::string> delivered_at;  // by event id
    std::deque<std::string> order;                    // oldest first
  };
  void make_newest(const std::string& sender);

  DeliveredEventsLimits limits_;
  std::map<std::string, Sender> senders_;
  std::list<std::string> recency_;  // senders, least recently delivered first
};

}  // namespace lorvo::system::remote
