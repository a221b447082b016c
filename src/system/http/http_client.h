// An HTTP client on libcurl's multi interface. Each client owns one multi
// handle (its connection cache) and one thread that drives every transfer of
// that client; callers start a transfer and either wait for it (on the
// blocking pool) or get called back from the client's thread when it ends.
//
// A transfer reports its response head as soon as the final head has arrived
// (redirects and 1xx answers are passed over), keeps the instant the request
// body was fully handed to the connection, and keeps reading the body in the
// background; a waiter may then take the body or cancel the transfer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace lorvo::system::http {

using Clock = std::chrono::steady_clock;

// A failure of the client: what a caller maps to its own error text.
struct HttpError {
  enum class Kind {
    kConnect,         // no connection: refused, unresolved, TLS handshake, connect time-out
    kTimeout,         // the request time-out elapsed
    kInvalidRequest,  // a URL, header name or header value that cannot be sent
    kCancelled,       // cancelled by the caller or the client shut down
    kOther,           // the connection broke, the reply was malformed, ...
  };
  Kind kind = Kind::kOther;
  bool timed_out = false;           // also set for a connect time-out
  std::string message;              // the client's description of the failure
  std::vector<std::string> causes;  // underlying causes, outermost first

  bool is_connect() const { return kind == Kind::kConnect; }
  bool is_timeout() const { return timed_out; }
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST or another method name
  std::string url;
  std::vector<Header> headers;  // sent in this order, after the client's own
  // The request body (POST and custom methods), handed to the connection in
  // slices of at most kBodySlice bytes. Shared so that several attempts of
  // one request can each send it.
  std::shared_ptr<const std::string> body;
  // Redirects are followed (at most 10), and only to http and https URLs.
  bool follow_redirects = true;
};

inline constexpr size_t kBodySlice = 65536;

struct ResponseHead {
  long status = 0;
  std::vector<Header> headers;  // names as the server sent them
  Clock::time_point at;         // when the head was complete
  // When the last byte of the body was handed to the connection; none when
  // the client never reported the end of the upload.
  std::optional<Clock::time_point> upload_end;

  // The first header of that name (ASCII case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

// Lets one thread wait for whichever of several transfers moves first.
class Waker {
 public:
  void notify();
  // Waits until `ready()` holds or `deadline` passes; returns ready().
  bool wait_until(Clock::time_point deadline, const std::function<bool()>& ready);
  void wait(const std::function<bool()>& ready);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

class Engine;

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  enum class State { kSending, kHead, kDone, kFailed };

  struct Observer {
    std::shared_ptr<Waker> waker;              // notified on every change
    std::function<void(Transfer&)> on_finish;  // once, on the client's thread
  };

  State state() const;
  bool has_head() const;  // true in kHead, kDone, and kFailed after a head
  bool finished() const;  // kDone or kFailed

  // Blocks until the head arrived or the transfer failed before it.
  Result<ResponseHead, HttpError> wait_head();
  // Blocks until the whole body arrived; the failure when it broke off.
  Result<std::string, HttpError> wait_body();

  // Non-blocking reads, valid once the matching state was seen.
  std::optional<ResponseHead> head() const;
  std::optional<HttpError> error() const;
  std::string body() const;

  // Stops the transfer; its connection is closed. Safe to call at any time
  // and more than once.
  void cancel();

  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

 private:
  friend class Engine;
  friend class HttpClient;
  struct Curl;
  Transfer();

  void set_head(ResponseHead head);
  void finish(std::optional<HttpError> error);
  void notify_observers(bool finished);
  // Frees the libcurl handle once the client's thread is done with it.
  void release_curl();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::kSending;
  std::optional<ResponseHead> head_;
  std::optional<HttpError> error_;
  std::string body_;
  Observer observer_;
  std::weak_ptr<Engine> engine_;
  std::unique_ptr<Curl> curl_;  // touched only on the client's thread after start
};

struct ClientOptions {
  std::string name;                              // for diagnostics
  std::chrono::milliseconds request_timeout{0};  // whole request; 0 = none
  std::chrono::milliseconds connect_timeout{0};  // 0 = libcurl's default
  // A pooled client keeps idle connections; an unpooled one opens a fresh
  // connection for every request and closes it afterwards.
  bool pooled = true;
  std::chrono::seconds idle_connection_lifetime{3600};
  long max_idle_connections = 16;
  // TCP keep-alive probes after this much silence; 0 = off.
  std::chrono::seconds tcp_keepalive{0};
  // A PEM bundle trusted instead of the system's roots; empty = system roots.
  std::string ca_file;
};

class HttpClient {
 public:
  // Fails only when libcurl cannot set up its multi handle or thread.
  static Result<std::shared_ptr<HttpClient>> create(ClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a transfer and returns at once. A request that cannot be built
  // (bad URL scheme, a header with CR or LF) fails the transfer at once with
  // kInvalidRequest; the observer is called all the same.
  std::shared_ptr<Transfer> start(Request request, Transfer::Observer observer = {});

  const ClientOptions& options() const { return options_; }

 private:
  explicit HttpClient(ClientOptions options);
  ClientOptions options_;
  std::shared_ptr<Engine> engine_;
};

// The checks every request passes before it is handed to libcurl.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);
// "http" or "https" (any case) followed by "://".
bool has_http_scheme(std::string_view url);

}  // namespace lorvo::system::http
