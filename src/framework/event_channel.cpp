#include "framework/event_channel.h"

#include <webkit2/webkit2.h>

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

// A quiet this long asks one waiting page to ask again; this long after the
// last question, every waiting page is answered: both well inside WebKit's
// ten seconds.
constexpr auto kAskOne = std::chrono::milliseconds(6000);
constexpr auto kAskEvery = std::chrono::milliseconds(7500);

// Main thread: when a page last asked, whether the quiet since has asked
// one page already, every live channel, and the timer.
std::chrono::steady_clock::time_point last_asked = std::chrono::steady_clock::now();
bool asked_one = false;
std::vector<EventChannel*> channels;
guint keep_asking_source = 0;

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
  release_waiting();
  g_signal_handler_disconnect(content_, signal_);
  g_object_unref(content_);
}

int EventChannel::on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, void* self) {
  try {
    auto* channel = static_cast<EventChannel*>(self);
    last_asked = std::chrono::steady_clock::now();
    asked_one = false;
    channel->wait(value, reply);
    keep_asking();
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

void EventChannel::keep_asking() {
  if (keep_asking_source) return;
  const auto quiet = std::chrono::steady_clock::now() - last_asked;
  const auto next = asked_one ? kAskEvery : kAskOne;
  keep_asking_source =
      g_timeout_add(milliseconds_until(next - quiet), &EventChannel::keep_asking_tick, nullptr);
}

int EventChannel::keep_asking_tick(void*) {
  keep_asking_source = 0;
  try {
    const auto quiet = std::chrono::steady_clock::now() - last_asked;
    if (quiet >= kAskEvery) {
      answer_waiting(true);
    } else if (quiet >= kAskOne && !asked_one) {
      asked_one = true;
      answer_waiting(false);
    }
    // A page that asks again re-arms the timer itself; otherwise it runs on
    // while a question waits.
    if (!keep_asking_source &&
        std::any_of(channels.begin(), channels.end(), [](auto* c) { return c->waiting_; }))
      keep_asking();
  } catch (...) {
    app::panic::handle_current_exception();
  }
  return G_SOURCE_REMOVE;
}

void EventChannel::answer_waiting(bool every_page) {
  for (auto it = channels.rbegin(); it != channels.rend(); ++it) {
    if (!(*it)->waiting_) continue;
    (*it)->answer("[]");
    if (!every_page) return;
  }
}

void EventChannel::reset(MainThread) {
  // The waiting question stays: the new document may have asked before its
  // load was reported here, and an old document's question is replaced by
  // the new one's as soon as that comes.
  queued_.clear();
}

}  // namespace lorvo::framework
