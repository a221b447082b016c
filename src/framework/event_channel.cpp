#include "framework/event_channel.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include "utils/logging.h"
#include "utils/panic.h"

namespace lorvo::framework {
namespace {

constexpr const char* kTarget = "desktop_lib::framework::events";
// A page that stopped asking (hung, or stuck in a long script) does not
// make the application hold its events without end.
constexpr size_t kMaxQueuedBytes = 32u << 20;

// A quiet this long lets every waiting page go: half of WebKit's ten
// seconds, so a main loop held up for seconds still lets them go in time.
constexpr auto kRestAfter = std::chrono::milliseconds(5000);

// Wakes a page at rest with the events passed as the JSON text of a script
// string; a document without the runtime (one going away) ignores it.
constexpr const char* kWakePrefix = "window.__LORVO__ && window.__LORVO__._wake(";

// Main thread: when a page last asked, every live channel, and the timer.
std::chrono::steady_clock::time_point last_asked = std::chrono::steady_clock::now();
std::vector<EventChannel*> channels;
guint rest_source = 0;
int asking_holds = 0;

guint milliseconds_until(std::chrono::steady_clock::duration left) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<guint>(std::max<int64_t>(0, ms));
}

}  // namespace

EventChannel::EventChannel(MainThread, WebKitUserContentManager* content) : content_(content) {
  g_object_ref(content_);
  std::string signal = "script-message-with-reply-received::";
  signal += kEventChannelHandler;
  signal_ = g_signal_connect(content_, signal.c_str(), G_CALLBACK(&EventChannel::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, kEventChannelHandler, nullptr);
  channels.push_back(this);
}

EventChannel::~EventChannel() {
  std::erase(channels, this);
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  release_waiting();
  g_signal_handler_disconnect(content_, signal_);
  g_object_unref(content_);
}

void EventChannel::attach(MainThread, WebKitWebView* view) {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  view_ = view;
  if (view_) g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

int EventChannel::on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, void* self) {
  try {
    auto* channel = static_cast<EventChannel*>(self);
    last_asked = std::chrono::steady_clock::now();
    channel->wait(value, reply);
    rest_when_quiet();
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
  resting_ = false;
  waiting_ = webkit_script_message_reply_ref(reply);
  waiting_value_ = JSC_VALUE(g_object_ref(value));
}

void EventChannel::release_waiting() {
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
  if ((!waiting_ && !resting_) || queued_.empty()) return;
  std::string text;
  text.reserve(queued_.size() + 2);
  text += '[';
  text += queued_;
  text += ']';
  queued_.clear();
  if (waiting_)
    answer(text);
  else
    wake(text);
}

void EventChannel::answer(std::string_view text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(waiting_value_), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(waiting_, value);
  g_object_unref(value);
  release_waiting();
}

void EventChannel::wake(std::string_view text) {
  resting_ = false;
  if (!view_) return;
  std::string script = kWakePrefix;
  script += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void EventChannel::rest_when_quiet() {
  if (rest_source) return;
  const auto quiet = std::chrono::steady_clock::now() - last_asked;
  rest_source =
      g_timeout_add(milliseconds_until(kRestAfter - quiet), &EventChannel::rest_tick, nullptr);
}

int EventChannel::rest_tick(void*) {
  rest_source = 0;
  try {
    if (std::chrono::steady_clock::now() - last_asked >= kRestAfter) {
      if (asking_holds > 0)
        renew_waiting();
      else
        rest_waiting();
      return G_SOURCE_REMOVE;
    }
    // A page asked meanwhile: the quiet is counted again from its question.
    rest_when_quiet();
  } catch (...) {
    app::panic::handle_current_exception();
  }
  return G_SOURCE_REMOVE;
}

void EventChannel::rest_waiting() {
  for (auto* channel : channels) {
    if (!channel->waiting_) continue;
    channel->release_waiting();
    channel->resting_ = true;
  }
}

void EventChannel::renew_waiting() {
  for (auto* channel : channels)
    if (channel->waiting_) channel->answer("[]");
}

void EventChannel::keep_asking(MainThread, bool hold) {
  asking_holds = std::max(0, asking_holds + (hold ? 1 : -1));
  if (!hold || asking_holds != 1) return;
  for (auto* channel : channels)
    if (channel->resting_) channel->wake("[]");
}

bool EventChannel::timer_armed(MainThread) {
  return rest_source != 0;
}

void EventChannel::reset(MainThread) {
  // The waiting question stays: the new document may have asked before its
  // load was reported here, and an old document's question is replaced by
  // the new one's as soon as that comes. The new document asks by itself,
  // so it is not woken.
  queued_.clear();
  resting_ = false;
}

}  // namespace lorvo::framework
