#include "framework/event_channel.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "framework/event_feed.h"
#include "framework/event_feed_protocol.h"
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
  if (offer_) {
    g_cancellable_cancel(offer_);
    g_object_unref(offer_);
  }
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
    // A fed page's question is let go at once (the reply WebKit makes of a
    // question left unanswered is undefined), which ends its loop.
    if (channel->fed(MainThread::current())) {
      // A new document of the page: its calls may go by the feed as well.
      channel->tell_fed();
      return TRUE;
    }
    if (channel->feed_) channel->feed_.reset();
    last_asked = std::chrono::steady_clock::now();
    channel->wait(value, reply);
    if (channel->offered_taken_) {
      channel->switch_to_feed();
      return TRUE;
    }
    channel->offer_feed();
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

void EventChannel::flush(MainThread token) {
  bool by_feed = fed(token);
  if ((!by_feed && !waiting_ && !resting_) || queued_.empty()) return;
  std::string text;
  text.reserve(queued_.size() + 2);
  text += '[';
  text += queued_;
  text += ']';
  queued_.clear();
  if (by_feed)
    feed_->send(token, text);
  else if (waiting_)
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

bool EventChannel::fed(MainThread) const {
  return feed_ && !feed_->lost();
}

void EventChannel::offer_feed() {
  if (feed_offered_ || !view_) return;
  feed_offered_ = true;
  auto opened = EventFeed::open(
      MainThread::current(), [this](std::string_view line) { on_call(line); },
      [this] { on_feed_lost(); });
  if (!opened) {
    logging::warn(kTarget, "{}; the page's events go by its questions", opened.error());
    return;
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  GError* error = nullptr;
  int index = g_unix_fd_list_append(fds, opened->theirs, &error);
  ::close(opened->theirs);
  if (index < 0) {
    logging::warn(kTarget, "cannot hand over the event feed: {}; the page's events go by its questions",
                  error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(fds);
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kEventFeedMessage, nullptr, fds);
  g_object_unref(fds);
  offered_ = std::move(opened->feed);
  offer_ = g_cancellable_new();
  webkit_web_view_send_message_to_page(view_, message, offer_, &EventChannel::on_feed_taken, this);
}

void EventChannel::on_feed_taken(GObject* view, GAsyncResult* result, void* self) {
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
              std::find(channels.begin(), channels.end(), self) == channels.end();
  // Refused for want of the extension, rather than by a web process that
  // went away before it answered (its next one is offered a feed anew).
  bool refused = g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR,
                                 WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
  if (reply) g_object_unref(reply);
  std::string why = error ? error->message : "";
  g_clear_error(&error);
  if (gone) return;
  try {
    auto* channel = static_cast<EventChannel*>(self);
    g_clear_object(&channel->offer_);
    if (!reply || !channel->offered_ || channel->offered_->lost()) {
      // The questions stay the road.
      logging::debug(kTarget, "the web process took no event feed ({})", why);
      channel->offered_.reset();
      if (!refused) channel->feed_offered_ = false;
      return;
    }
    channel->offered_taken_ = true;
    if (channel->waiting_ || channel->resting_) channel->switch_to_feed();
  } catch (...) {
    app::panic::handle_current_exception();
  }
}

void EventChannel::switch_to_feed() {
  offered_taken_ = false;
  feed_ = std::move(offered_);
  release_waiting();
  resting_ = false;
  tell_fed();
  flush(MainThread::current());
}

void EventChannel::tell_fed() {
  if (!call_) return;
  enqueue(MainThread::current(), fmt::format(R"(["{}",null])", kFedEvent));
  flush(MainThread::current());
}

void EventChannel::on_call(std::string_view line) {
  auto first = line.find('\t');
  uint64_t id = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + std::min(first, line.size()), id);
  if (first == std::string_view::npos || error != std::errc() || end != line.data() + first ||
      line.find('\t', first + 1) == std::string_view::npos) {
    logging::warn(kTarget, "a page sent a call its runtime does not make; ignoring it");
    return;
  }
  std::string text(line.substr(first + 1));
  text[text.find('\t')] = '\n';
  if (!call_) return;
  call_(MainThread::current(), std::move(text),
        [this, id, alive = std::weak_ptr<void>(alive_)](MainThread, std::string answer) {
          if (!alive.expired()) reply(id, answer);
        });
}

void EventChannel::reply(uint64_t id, std::string_view answer) {
  // A page no longer fed was told its calls by the feed were dropped.
  if (!fed(MainThread::current())) return;
  std::string frame = fmt::format(R"(["{}",[{},)", kReplyEvent, id);
  frame += nlohmann::json(answer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  frame += "]]";
  enqueue(MainThread::current(), frame);
  flush(MainThread::current());
}

void EventChannel::on_feed_lost() {
  // An offered feed lost before its answer is dropped when the answer comes.
  if (!feed_ || !feed_->lost()) return;
  logging::warn(kTarget, "a page's event feed ended; its events go by its questions");
  feed_offered_ = false;
  wake("[]");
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
