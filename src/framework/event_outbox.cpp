#include "framework/event_outbox.h"

#include <glib.h>

#include "framework/runtime.h"

namespace lorvo::framework {

EventOutbox::~EventOutbox() {
  std::lock_guard lock(mutex_);
  if (wake_) {
    g_source_destroy(wake_);
    g_source_unref(wake_);
    wake_ = nullptr;
  }
}

void EventOutbox::post(OutgoingEvent event) {
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(event));
    if (!wake_ && !MainThread::is_current()) {
      wake_ = g_idle_source_new();
      // Above G_PRIORITY_DEFAULT (IPC replies, sockets) and far above GTK's
      // redraw and resize work.
      g_source_set_priority(wake_, G_PRIORITY_HIGH);
      g_source_set_callback(wake_, &EventOutbox::dispatch, this, nullptr);
      g_source_attach(wake_, nullptr);
    }
  }
  if (MainThread::is_current()) drain(MainThread::current());
}

int EventOutbox::dispatch(void* self) {
  auto* outbox = static_cast<EventOutbox*>(self);
  app::run_guarded([&] { outbox->drain(MainThread::current()); });
  return G_SOURCE_REMOVE;
}

void EventOutbox::drain(MainThread token) {
  std::vector<OutgoingEvent> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(queued_);
    if (wake_) {
      // Removed here rather than by the return value, so a post that comes
      // while the events below are handed over schedules a new wake-up.
      g_source_destroy(wake_);
      g_source_unref(wake_);
      wake_ = nullptr;
    }
  }
  if (!events.empty()) deliver_(token, events);
}

}  // namespace lorvo::framework
