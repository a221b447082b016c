#include "framework/event_channel.h"

#include <webkit2/webkit2.h>

#include "utils/logging.h"
#include "utils/panic.h"

namespace lorvo::framework {
namespace {

constexpr const char* kTarget = "desktop_lib::framework::events";
// A page that stopped asking (hung, or stuck in a long script) does not
// make the application hold its events without end.
constexpr size_t kMaxQueuedBytes = 32u << 20;

// Well inside WebKit's ten seconds. The timer runs at the default priority,
// ahead of WebKit's own release timer should the loop be held up past both.
constexpr guint kLongestWaitMs = 7500;

}  // namespace

EventChannel::EventChannel(MainThread, WebKitUserContentManager* content) : content_(content) {
  g_object_ref(content_);
  std::string signal = "script-message-with-reply-received::";
  signal += kEventChannelHandler;
  signal_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(&EventChannel::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, kEventChannelHandler, nullptr);
}

EventChannel::~EventChannel() {
  release_waiting();
  g_signal_handler_disconnect(content_, signal_);
  g_object_unref(content_);
}

int EventChannel::on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, void* self) {
  try {
    auto* channel = static_cast<EventChannel*>(self);
    channel->wait(value, reply);
    channel->flush(MainThread::current());
  } catch (...) {
    app::panic::handle_current_exception();
  }
  return TRUE;
}

void EventChannel::wait(JSCValue* value, WebKitScriptMessageReply* reply) {
  // A page asks once at a time; an older question left over (its document
  // went away) is answered with undefined, which ends its loop.
  release_waiting();
  waiting_ = webkit_script_message_reply_ref(reply);
  waiting_value_ = JSC_VALUE(g_object_ref(value));
  wait_over_ = g_timeout_add(kLongestWaitMs, &EventChannel::on_wait_over, this);
}

void EventChannel::release_waiting() {
  if (wait_over_) g_source_remove(wait_over_);
  wait_over_ = 0;
  if (waiting_) webkit_script_message_reply_unref(waiting_);
  if (waiting_value_) g_object_unref(waiting_value_);
  waiting_ = nullptr;
  waiting_value_ = nullptr;
}

void EventChannel::enqueue(MainThread, std::string_view frame) {
  if (queued_.size() + frame.size() > kMaxQueuedBytes) {
    logging::warn(kTarget, "a page stopped taking its events; dropping {} queued bytes",
                  queued_.size());
    queued_.clear();
  }
  if (!queued_.empty()) queued_ += ',';
  queued_ += frame;
}

void EventChannel::flush(MainThread) {
  if (!waiting_ || queued_.empty()) return;
  std::string text;
  text.reserve(queued_.size() + 2);
  text += '[';
  text += queued_;
  text += ']';
  queued_.clear();
  answer(text);
}

void EventChannel::answer(std::string_view text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(waiting_value_), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(waiting_, value);
  g_object_unref(value);
  release_waiting();
}

int EventChannel::on_wait_over(void* self) {
  auto* channel = static_cast<EventChannel*>(self);
  // The source ends with this call; nothing may remove it again.
  channel->wait_over_ = 0;
  try {
    if (channel->waiting_) channel->answer("[]");
  } catch (...) {
    app::panic::handle_current_exception();
  }
  return G_SOURCE_REMOVE;
}

void EventChannel::reset(MainThread) {
  // The waiting question stays: the new document may have asked before its
  // load was reported here, and an old document's question is replaced by
  // the new one's as soon as that comes.
  queued_.clear();
}

}  // namespace lorvo::framework
