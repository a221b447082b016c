// Events on their way from any thread to the main thread, where the pages
// get them. Posting appends to one queue and wakes the main loop once for
// the whole queue; the main loop takes every queued event in one go, at a
// priority above drawing, page loads and command replies, so a held key
// never waits behind rendering work or a burst of other callbacks.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/main_thread.h"

typedef struct _GSource GSource;

namespace lorvo::framework {

struct OutgoingEvent {
  std::string target;  // a window label, or empty for every window
  std::string name;
  std::string frame;   // events::event_frame of the name and the payload
};

class EventOutbox {
 public:
  using Deliver = std::function<void(MainThread, std::vector<OutgoingEvent>&)>;

  explicit EventOutbox(Deliver deliver) : deliver_(std::move(deliver)) {}
  // Drops what is still queued.
  ~EventOutbox();
  EventOutbox(const EventOutbox&) = delete;
  EventOutbox& operator=(const EventOutbox&) = delete;

  // Any thread: queues the event. On the main thread the queue is handed
  // over at once, after what other threads queued before.
  void post(OutgoingEvent event);

 private:
  static int dispatch(void* self);
  void drain(MainThread);

  Deliver deliver_;
  std::mutex mutex_;
  std::vector<OutgoingEvent> queued_;
  GSource* wake_ = nullptr;  // attached while events wait for the main loop
};

}  // namespace lorvo::framework
