// The wire of a command call from a page. The page POSTs to
// "<scheme>://localhost/ipc/<command>" with a JSON body, or with raw bytes
// (content type application/octet-stream) and request headers for the audio
// uploads. A raw body may open with the call's JSON arguments: the header
// "x-args-length" gives their length in bytes, the bytes after them are the
// body. The answer is JSON: status 200 carries the reply, status 400 the
// error text as a JSON string. A reply object holding binary values (bulk
// samples) goes back as a frame instead (content type
// application/octet-stream):
//   u32 little-endian length of the frame header, the frame header as JSON
//   {"fields": the other members, "arrays": [[name, type, offset, count]...]},
//   zero bytes up to a multiple of 8, then the arrays, each at its offset
//   from there (a multiple of 8), so the page can view them in place.
// A call that carries JSON alone may come as a script message instead
// (framework/invoke_messages.h): the text "<command>\n<JSON arguments>",
// answered with "1" and the reply's JSON, "0" and the error's JSON, "2" and
// a ticket when the reply is a frame, which the page then fetches from
// "<scheme>://localhost/ipc-reply/<ticket>", or "3" and the frame header
// alone when every array of the frame is empty.
// Parsing is kept apart from WebKit so it can be checked on its own.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "framework/binary_reply.h"
#include "framework/dispatcher.h"
#include "utils/result.h"

namespace lorvo::framework::ipc {

inline constexpr std::string_view kInvokePath = "/ipc/";
inline constexpr std::string_view kReplyPath = "/ipc-reply/";
inline constexpr std::string_view kRawContentType = "application/octet-stream";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kArgsLengthHeader = "x-args-length";
inline constexpr size_t kFrameAlignment = 8;
inline constexpr int kStatusOk = 200;
inline constexpr int kStatusError = 400;

struct Request {
  std::string method;
  std::string path;                            // "/ipc/get_hotkey_strategy"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

bool is_invoke(const Request& request);

// The call the request carries, for the window `label` that sent it.
Result<commands::Call> parse_invoke(Request request, std::string label);

struct Reply {
  int status;
  std::string body;  // JSON text, or a frame
  std::string_view content_type = kJsonContentType;
};

Reply reply_of(const Result<commands::json>& result);

// The call a script message carries ("<command>\n<JSON arguments>").
Result<commands::Call> parse_message(std::string_view message, std::string label);

// The reply of a call that came as a script message: JSON, an error's JSON,
// a frame, or, when every array of a frame is empty (a stop that names its
// recording instead of carrying it), the frame's header alone, which needs
// no second fetch.
struct MessageReply {
  enum class Kind { kOk, kError, kFrame, kEmptyFrame };
  Kind kind;
  std::string body;  // JSON text, a frame, or a frame's header
};
MessageReply message_reply_of(const Result<commands::json>& result);

// The element type names of frame arrays: "u8", "f32", "i16".
std::string_view array_type_name(commands::ArrayType type);

// "%2F" -> "/"; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace lorvo::framework::ipc
