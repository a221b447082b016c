/*
 * Answers the command calls a page sends as script messages. Each message is held in a shared
 * Message while its text goes to serve_, and the callback turns the reply into one text whose
 * first character tells its kind. A frame's bytes stay behind in frames_ under a ticket, which
 * take_frame trades for them. Answers can come after the object is gone, so the callbacks test a
 * weak copy of alive_ before they touch it.
 */
#include "framework/invoke_messages.h"

#include <webkit2/webkit2.h>

#include <charconv>

#include "utils/panic.h"

namespace lorvo::framework {
namespace {

constexpr char kAnsweredOk = '1';
constexpr char kAnsweredError = '0';
constexpr char kAnsweredFrame = '2';
constexpr char kAnsweredEmptyFrame = '3';

}  // namespace

// One message being answered: its reply, and its value, whose script
// context the answer is made in. A message dropped without an answer (the
// runtime ended first) is answered with an error, so the page's promise
// settles.
struct InvokeMessages::Message {
  // Takes its own references, since the answer may come long after the signal handler that
  // received both objects has returned.
  Message(JSCValue* v, WebKitScriptMessageReply* r)
      : value(JSC_VALUE(g_object_ref(v))), reply(webkit_script_message_reply_ref(r)) {}
  ~Message() {
    if (reply) {
      webkit_script_message_reply_return_error_message(reply, "the call was dropped");
      webkit_script_message_reply_unref(reply);
    }
    g_object_unref(value);
  }
  // Sends the text and clears reply, which tells the destructor that no error is owed. Call it at
  // most once, as a second call would have no reply left to use.
  void answer(const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* out = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, out);
    g_object_unref(out);
    webkit_script_message_reply_unref(reply);
    reply = nullptr;
  }

  JSCValue* value;
  WebKitScriptMessageReply* reply;
};

InvokeMessages::InvokeMessages(MainThread, WebKitUserContentManager* content, Serve serve)
    : content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))), serve_(std::move(serve)) {
  // The part after "::" is the signal's detail, so on_message runs only for messages sent to
  // kInvokeHandler.
  std::string signal = "script-message-with-reply-received::";
  signal += kInvokeHandler;
  signal_ =
      g_signal_connect(content_, signal.c_str(), G_CALLBACK(&InvokeMessages::on_message), this);
  // Registered after the signal is connected, so no message can arrive before there is a handler
  // to take it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kInvokeHandler,
                                                                         nullptr);
}

InvokeMessages::~InvokeMessages() {
  // The content manager may outlive this object, and the connection holds a raw this, so it has to
  // go first.
  g_signal_handler_disconnect(content_, signal_);
  g_object_unref(content_);
}

int InvokeMessages::on_message(WebKitUserContentManager*, void* value, void* reply, void* self) {
  try {
    auto* messages = static_cast<InvokeMessages*>(self);
    // Copies of the answer live on the threads the call passes through; the
    // message, which holds WebKit objects, goes on the main thread.
    std::shared_ptr<Message> message(
        new Message(static_cast<JSCValue*>(value), static_cast<WebKitScriptMessageReply*>(reply)),
        [](Message* done) {
          if (MainThread::is_current()) {
            delete done;
            return;
          }
          main_thread::post([done] { delete done; });
        });
    if (!jsc_value_is_string(message->value)) {
      message->answer(messages->answer_text(
          ipc::message_reply_of(fail(std::string("a command message is text")))));
      return TRUE;
    }
    char* text = jsc_value_to_string(message->value);
    std::string call(text ? text : "");
    g_free(text);
    // The answer may come after this object is gone (a window closed while
    // its call ran): it reaches the page only while the handler lives.
    messages->serve_(MainThread::current(), std::move(call),
                     [messages, message, alive = std::weak_ptr<void>(messages->alive_)](
                         MainThread, ipc::MessageReply out) {
                       if (alive.expired()) return;
                       message->answer(messages->answer_text(std::move(out)));
                     });
  } catch (...) {
    // An exception must not unwind into the C code that emitted the signal.
    app::panic::handle_current_exception();
  }
  return TRUE;
}

void InvokeMessages::serve(MainThread token, std::string text,
                           std::function<void(MainThread, std::string)> give) {
  serve_(token, std::move(text),
         [this, give = std::move(give), alive = std::weak_ptr<void>(alive_)](
             MainThread main, ipc::MessageReply out) {
           if (!alive.expired()) give(main, answer_text(std::move(out)));
         });
}

// Only a frame is kept back: on a new object the first one is stored under ticket 1 and answered
// as "21", the kind "2" followed by the ticket. The other kinds carry their body right behind the
// kind character.
std::string InvokeMessages::answer_text(ipc::MessageReply reply) {
  using Kind = ipc::MessageReply::Kind;
  switch (reply.kind) {
    case Kind::kOk:
      return kAnsweredOk + reply.body;
    case Kind::kError:
      return kAnsweredError + reply.body;
    case Kind::kEmptyFrame:
      return kAnsweredEmptyFrame + reply.body;
    case Kind::kFrame:
      break;
  }
  const uint64_t ticket = next_ticket_++;
  // Tickets only grow and the map is ordered by them, so begin() is the oldest frame: with 1 to 8
  // waiting, storing 9 erases 1.
  frames_.emplace(ticket, std::move(reply.body));
  while (frames_.size() > kMaxWaitingFrames) frames_.erase(frames_.begin());
  return kAnsweredFrame + std::to_string(ticket);
}

std::optional<std::string> InvokeMessages::take_frame(MainThread, std::string_view ticket) {
  uint64_t number = 0;
  auto [end, error] = std::from_chars(ticket.data(), ticket.data() + ticket.size(), number);
  // The whole text must be the number: "12" passes, while an empty ticket, "12x" or a value past
  // 64 bits gives none.
  if (error != std::errc() || end != ticket.data() + ticket.size()) return std::nullopt;
  auto it = frames_.find(number);
  if (it == frames_.end()) return std::nullopt;
  std::string frame = std::move(it->second);
  frames_.erase(it);
  return frame;
}

}  // namespace lorvo::framework
