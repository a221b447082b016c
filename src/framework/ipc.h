// The wire of a command call from a page. The page POSTs to
// "<scheme>://localhost/ipc/<command>" with a JSON body, or with raw bytes
// (content type application/octet-stream) and request headers for the audio
// upload. The answer is JSON: status 200 carries the reply, status 400 the
// error text as a JSON string. Parsing is kept apart from WebKit so it can be
// checked on its own.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "utils/result.h"

namespace lorvo::framework::ipc {

inline constexpr std::string_view kInvokePath = "/ipc/";
inline constexpr std::string_view kRawContentType = "application/octet-stream";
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
  std::string body;  // JSON text
};

Reply reply_of(const Result<commands::json>& result);

// "%2F" -> "/"; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace lorvo::framework::ipc
