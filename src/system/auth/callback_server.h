// The loopback HTTP server that ends a browser sign-in: it listens on
// 127.0.0.1 on a port the system picks, serves one connection at a time and
// returns once a request to "/callback" carries the parameters the flow
// waits for (with the state it sent), or when its deadline passes.
//
// Anything else a browser sends meanwhile (its icon request, a speculative
// connection that never sends a byte, a request cut short, bytes that are not
// UTF-8) is answered or closed and the server goes on waiting, so only the
// real callback or the deadline ends a sign-in. Open connections are watched
// together, so an idle one cannot hold up the callback behind it; each has a
// read time-out bounded by the overall deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "system/auth/callback_request.h"
#include "utils/result.h"

namespace lorvo::system::auth {

// A listening TCP socket on 127.0.0.1; closed when destroyed.
class LoopbackListener {
 public:
  LoopbackListener() = default;
  explicit LoopbackListener(int fd) : fd_(fd) {}
  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Binds 127.0.0.1 port 0 and listens; the error is the system's text.
  static Result<LoopbackListener> bind_any_port();
  Result<uint16_t> port() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// What tells the two sign-in flows' servers apart.
struct CallbackServerSpec {
  size_t buffer_size = 4096;
  std::string_view word = "OAuth";  // in the error texts: "OAuth" or "OIDC"
  std::string_view timeout_text;
  // True when the callback's parameters complete the sign-in.
  std::function<bool(const CallbackParams&)> accepts;
  // The longest one connection may take to deliver its request line.
  std::chrono::milliseconds read_timeout{10000};
};

// Writes one whole response and nothing else:
// "HTTP/1.1 {status} {reason}\r\nContent-Length: {n}\r\nContent-Type: text/html; charset=utf-8\r\n\r\n{body}".
Status respond(int connection, uint16_t status, std::string_view body);

// Serves `listener` until a callback is accepted (its parameters are
// returned) or an error or the deadline ends it. The listener is closed on
// return.
Result<CallbackParams> serve_callback(LoopbackListener listener, const CallbackServerSpec& spec,
                                      std::chrono::steady_clock::duration deadline);

}  // namespace lorvo::system::auth
