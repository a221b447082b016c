// The road of native events into one window's page. The page's bridge
// runtime keeps one message to the script message handler
// kEventChannelHandler waiting; the channel answers it with every event
// queued since its last answer, as the JSON text of an array of
// [name, payload] pairs, and the runtime asks again before it hands them to
// its listeners. Nothing is compiled per event: the page parses data, and a
// busy page gets what piled up in one answer. A quiet application lets its
// pages stop asking (see rest_when_quiet), and the first events after that
// wake the page in one script. Main thread only.
//
// Where the web process has the application's extension, the first
// question a page asks also offers it a feed (event_feed.h); once the
// extension takes it, the question is let go, every later batch goes by the
// feed, and the page's later questions (a new document asks anew) are let
// go at once. A feed lost wakes the page to ask again. Once a channel
// serves calls, a fed page is told so, and sends its command calls by the
// feed too, each answered on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/main_thread.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _GCancellable GCancellable;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace lorvo::framework {

class EventFeed;

inline constexpr const char* kEventChannelHandler = "lorvo_events";

class EventChannel {
 public:
  // Registers the handler on the window's content manager (before its web
  // view exists).
  EventChannel(MainThread, WebKitUserContentManager* content);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // A command call that came by the feed (the text a call's script message
  // carries) and the answer to give it, once, in the text its message's
  // reply would carry.
  using Answer = std::function<void(MainThread, std::string answer)>;
  using Call = std::function<void(MainThread, std::string text, Answer answer)>;
  // Fed pages send their calls by the feed from here on.
  void serve_calls(Call call) { call_ = std::move(call); }

  // The view the page runs in, which a page at rest is woken through. Not
  // kept alive by the channel.
  void attach(MainThread, WebKitWebView* view);

  // Queues one frame (events::event_frame); flush() sends it.
  void enqueue(MainThread, std::string_view frame);
  // Answers the waiting page with what is queued, when both are there, or
  // wakes a page at rest with it.
  void flush(MainThread);
  // The page loaded anew: what was queued for the old document goes.
  void reset(MainThread);

  // Whether the page was let go of its question and not woken since.
  bool resting(MainThread) const { return resting_; }
  // Whether the page's events go by its feed.
  bool fed(MainThread) const;
  // Whether the channels' one timer is armed: only while a question waits.
  static bool timer_armed(MainThread);

  // While held (a recording runs), no page is let go in a quiet: a question
  // that waited kRestAfter is renewed instead (answered with no events, and
  // the page asks again), and pages at rest when the first hold comes are
  // woken to ask. So the events that end the hold (the key release) come by
  // the answer a page waits with, in a script context still in use, rather
  // than by a wake-up script and a context WebKit has to make anew. Holds
  // count; the last release lets the pages rest again at the next quiet.
  static void keep_asking(MainThread, bool hold);

 private:
  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);
  void wait(JSCValue* value, WebKitScriptMessageReply* reply);
  void release_waiting();
  // Answers the waiting question with `text` (a JSON array of events).
  void answer(std::string_view text);
  // Each question is made in WebKit's one shared script context of this
  // process, which WebKit drops ten seconds after a message last used it,
  // and the answer is made in the context of its question. A question held
  // past that kept the dropped context alive beside the next one: WebKitGTK
  // 2.50 reads such an answer in its newer context and then crashes as the
  // older one ends, in the older one's string table. While the pages ask,
  // their messages keep the context in use. When none asked for
  // kRestAfter, every waiting question is let go (answered with undefined,
  // which ends the page's loop), so no question outlives the context and
  // nothing wakes either process while the application is idle. The next
  // events for a page at rest go in one script that hands them to its
  // runtime, which then asks again. One timer for all channels, armed by the
  // questions, none while no question waits.
  static void rest_when_quiet();
  static int rest_tick(void*);
  static void rest_waiting();
  // Answers every waiting question with no events, so its page asks again.
  static void renew_waiting();
  // Hands `text` to the resting page's runtime in a script.
  void wake(std::string_view text);
  // Hands the page's web process a feed, once.
  void offer_feed();
  static void on_feed_taken(GObject* view, GAsyncResult* result, void* self);
  // The page's events go by the taken feed from here on. Only while no
  // answer is on its way to the page, which a batch on the feed could pass.
  void switch_to_feed();
  void on_feed_lost();
  // A line the page sent by the feed: `id '\t' command '\t' arguments`.
  void on_call(std::string_view line);
  void reply(uint64_t id, std::string_view answer);
  // Tells a fed page its calls may go by the feed.
  void tell_fed();

  WebKitUserContentManager* content_;
  WebKitWebView* view_ = nullptr;
  unsigned long signal_ = 0;
  // The page's waiting question, and its value, whose script context the
  // answer is made in.
  WebKitScriptMessageReply* waiting_ = nullptr;
  JSCValue* waiting_value_ = nullptr;
  std::string queued_;  // frames separated by ','
  bool resting_ = false;
  // The feed offered and not yet taken, then the page's feed.
  std::unique_ptr<EventFeed> offered_;
  std::unique_ptr<EventFeed> feed_;
  bool feed_offered_ = false;
  bool offered_taken_ = false;
  GCancellable* offer_ = nullptr;
  Call call_;
  // Expires with the channel: an answer given after it is gone is dropped.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace lorvo::framework
