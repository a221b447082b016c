// The road of native events into one window's page. The page's bridge
// runtime keeps one message to the script message handler
// kEventChannelHandler waiting; the channel answers it with every event
// queued since its last answer, as the JSON text of an array of
// [name, payload] pairs, and the runtime asks again before it hands them to
// its listeners. Nothing is compiled per event: the page parses data, and a
// busy page gets what piled up in one answer. Main thread only.
#pragma once

#include <chrono>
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
  // process, which WebKit drops ten seconds after the last message, and the
  // answer is made in the context of its question: a question held longer
  // kept the old context alive beside the next one, and WebKitGTK 2.50 was
  // seen to crash as the first of two such contexts ended (recordings in
  // which no page heard an event for some seconds were enough). So while a
  // question waits, one waiting page is asked to ask again before the ten
  // seconds are out, whenever no page asked meanwhile: one timer for every
  // channel, armed by the questions and never running while none waits.
  static void keep_asking();
  static int keep_asking_tick(void*);

  WebKitUserContentManager* content_;
  unsigned long signal_ = 0;
  // The page's waiting question, and its value, whose script context the
  // answer is made in.
  WebKitScriptMessageReply* waiting_ = nullptr;
  JSCValue* waiting_value_ = nullptr;
  std::string queued_;  // frames separated by ','
};

}  // namespace lorvo::framework
