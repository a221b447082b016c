// The command calls a window's page sends as script messages (ipc.h): one
// message to the page's handler kInvokeHandler and its reply cross between
// the processes, where a call over the app's scheme is a resource load in
// the page (the request, then the response and the body read, each a task of
// the page's main thread, and about a millisecond of that thread at the call
// itself). Calls that send raw bytes keep the scheme; a reply frame waits
// here under a ticket until the page fetches it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/ipc.h"
#include "framework/main_thread.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace lorvo::framework {

inline constexpr const char* kInvokeHandler = "lorvo_invoke";

// Gives one call's reply back to the page that sent it; main thread.
using MessageAnswer = std::function<void(MainThread, ipc::MessageReply)>;

class InvokeMessages {
 public:
  // `serve` gets each message's text and the answer to give, once.
  using Serve = std::function<void(MainThread, std::string text, MessageAnswer answer)>;

  // Registers the handler on the window's content manager (before its web
  // view exists).
  InvokeMessages(MainThread, WebKitUserContentManager* content, Serve serve);
  ~InvokeMessages();
  InvokeMessages(const InvokeMessages&) = delete;
  InvokeMessages& operator=(const InvokeMessages&) = delete;

  // A call that came another way (the page's event feed): `give` gets its
  // answer in the text the message's reply would carry. Dropped once this
  // object is gone.
  void serve(MainThread, std::string text, std::function<void(MainThread, std::string)> give);

  // The frame waiting under `ticket` (the path's end after ipc::kReplyPath),
  // handed over once.
  std::optional<std::string> take_frame(MainThread, std::string_view ticket);

  // Frames not fetched are dropped past this many, oldest first: a page
  // fetches its frame as soon as the answer reaches it, unless it went away.
  static constexpr size_t kMaxWaitingFrames = 8;

 private:
  struct Message;
  static int on_message(WebKitUserContentManager*, void* value, void* reply, void* self);
  std::string answer_text(ipc::MessageReply reply);

  WebKitUserContentManager* content_;
  unsigned long signal_ = 0;
  Serve serve_;
  uint64_t next_ticket_ = 1;
  std::map<uint64_t, std::string> frames_;
  // Expires with this object: an answer given after it is gone is dropped.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace lorvo::framework
