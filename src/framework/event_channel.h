// The road of native events into one window's page. The page's bridge
// runtime keeps one message to the script message handler
// kEventChannelHandler waiting; the channel answers it with every event
// queued since its last answer, as the JSON text of an array of
// [name, payload] pairs, and the runtime asks again before it hands them to
// its listeners. Nothing is compiled per event: the page parses data, and a
// busy page gets what piled up in one answer. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "framework/main_thread.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace lorvo::framework {

inline constexpr const char* kEventChannelHandler = "lorvo_events";

class EventChannel {
 public:
  // Registers the handler on the window's content manager (before its web
  // view exists).
  EventChannel(MainThread, WebKitUserContentManager* content);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Queues one frame (events::event_frame); flush() sends it.
  void enqueue(MainThread, std::string_view frame);
  // Answers the waiting page with what is queued, when both are there.
  void flush(MainThread);
  // The page loaded anew: what was queued for the old document goes.
  void reset(MainThread);

 private:
  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);
  void wait(JSCValue* value, WebKitScriptMessageReply* reply);
  void release_waiting();
  // Answers the waiting question with `text` (a JSON array of events; an
  // empty one makes the page ask again at once).
  void answer(std::string_view text);
  // Each question is made in WebKit's one shared script context of this
  // process, which WebKit drops ten seconds after a message last used it,
  // and the answer is made in the context of its question. A question held
  // past that kept the dropped context alive beside the next one: WebKitGTK
  // 2.50 reads such an answer in its newer context and then crashes as the
  // older one ends, in the older one's string table. While the pages ask,
  // their messages keep the context in use. When none asked for 6 s, the
  // last window's page (an overlay's, whose turn costs least) is answered
  // with no events, and its asking again keeps the context; should no page
  // have asked 7.5 s after the last question (the web process held up, or
  // that page gone quiet), every waiting page is answered, so no question
  // outlives the context. One timer for all channels, armed by the
  // questions, none while no question waits.
  static void keep_asking();
  static int keep_asking_tick(void*);
  static void answer_waiting(bool every_page);

  WebKitUserContentManager* content_;
  unsigned long signal_ = 0;
  // The page's waiting question, and its value, whose script context the
  // answer is made in.
  WebKitScriptMessageReply* waiting_ = nullptr;
  JSCValue* waiting_value_ = nullptr;
  std::string queued_;  // frames separated by ','
};

}  // namespace lorvo::framework
