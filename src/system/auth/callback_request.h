// The sign-in callback server's reading of one request: from the bytes a
// connection sent (up to and including the end of its request line) to the
// answer it gets and, for the real callback, the parameters the flow waits
// for. Kept apart from the sockets so every kind of request a browser or a
// stranger sends can be checked on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lorvo::system::auth {

using CallbackParams = std::map<std::string, std::string>;

inline constexpr std::string_view kNotFoundBody = "Not found";
inline constexpr std::string_view kInvalidBody = "Invalid sign-in request";
inline constexpr std::string_view kTooLongBody = "Request line too long";
inline constexpr std::string_view kDoneBody = "<html><body><h1>You can close this window.</h1></body></html>";

struct CallbackAnswer {
  uint16_t status = 400;
  std::string_view body = kInvalidBody;
  // Set only for an accepted callback (status 200).
  std::optional<CallbackParams> params;
};

// `data` is what the connection sent; only its first line counts. A line
// that is not UTF-8, has no target or a malformed one is 400; a path other
// than "/callback" is 404; a callback whose parameters `accepts` refuses is
// 400.
CallbackAnswer read_callback_request(std::string_view data,
                                     const std::function<bool(const CallbackParams&)>& accepts);

}  // namespace lorvo::system::auth
