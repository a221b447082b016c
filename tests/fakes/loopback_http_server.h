// A small HTTP/1.1 server on 127.0.0.1 for the fakes of outside services:
// plain or TLS (with the test CA's certificate), one thread per connection,
// keep-alive, and a handler that decides per request what the server does:
// answer (after a delay), drop the connection before or in the middle of the
// answer, or stall. It counts the connections it accepted. The fakes built on
// it share the request record with its scripted replies and the CORS
// preflight answer kept here.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lorvo::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  size_t connection = 0;  // 1 for the first accepted connection
  std::string method;
  std::string target;  // path and query
  HeaderList headers;
  std::string body;

  std::string path() const;                         // target without the query
  bool path_ends_with(std::string_view suffix) const;
  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
  bool has_header(std::string_view name) const;
  // The query's parameters; a repeated name keeps its values joined by ",".
  std::map<std::string, std::string> query() const;
};

struct HttpAction {
  enum class Kind {
    kRespond,      // the status, headers and body
    kDrop,         // close the connection without answering
    kDropMidBody,  // send the head and part of the body, then close
    kStall,        // answer nothing for `delay` (0: until the server stops), then close
    kChunked,      // the head, then each of `chunks` `chunk_gap` apart, chunked encoding
  };
  Kind kind = Kind::kRespond;
  unsigned status = 200;
  HeaderList headers;  // Content-Length is added
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  std::vector<std::string> chunks;      // kChunked only
  std::chrono::milliseconds chunk_gap{0};

  static HttpAction json(unsigned status, std::string body, std::chrono::milliseconds delay = {});
  static HttpAction drop(std::chrono::milliseconds delay = {});
  static HttpAction drop_mid_body(std::chrono::milliseconds delay = {});
  static HttpAction stall(std::chrono::milliseconds hold = {});
  static HttpAction chunked(unsigned status, HeaderList headers, std::vector<std::string> chunks,
                            std::chrono::milliseconds gap = {});
  // 204 to a CORS preflight: `methods` allowed, the headers it asks for
  // (else `default_headers`), cached for ten minutes.
  static HttpAction preflight(const HttpRequest& request, std::string methods,
                              std::string default_headers);
};

using HttpHandler = std::function<HttpAction(const HttpRequest&)>;

class LoopbackHttpServer {
 public:
  enum class Transport { kHttp, kHttps };

  // Listens on 127.0.0.1:`port` (0: any free port) at once.
  LoopbackHttpServer(HttpHandler handler, Transport transport = Transport::kHttp,
                     uint16_t port = 0);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://..."
  size_t connections() const { return connections_; }

  // Closes the listener and every connection and joins their threads.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  Transport transport_;
  std::atomic<size_t> connections_{0};
};

// The reason phrase the fakes write ("OK", "Too Many Requests", ...).
std::string_view fake_reason(unsigned status);

// What a fake received, in arrival order, and the replies scripted for the
// next requests (the default once the script is empty). Recording a request
// and taking its reply are one step, so the n-th recorded request got the
// n-th reply. Safe to use from the server's connection threads.
template <class Request, class Reply = HttpAction>
class RequestRecorder {
 public:
  explicit RequestRecorder(Reply default_reply = {}) : default_reply_(std::move(default_reply)) {}

  void push(Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
  }

  void set_default(Reply reply) {
    std::lock_guard lock(mutex_);
    default_reply_ = std::move(reply);
  }

  // Records `request` and gives the reply it takes, or no reply (and none
  // taken) when `scripted` is false.
  std::optional<Reply> record(Request request, bool scripted = true) {
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      if (scripted) reply = take();
    }
    cv_.notify_all();
    return reply;
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until `done(requests)` holds or `timeout` passes; its last answer.
  template <class Done>
  bool wait_until(Done done, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return done(requests_); });
  }

  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    return wait_until([&](const std::vector<Request>& seen) { return seen.size() >= count; }, timeout);
  }

 private:
  Reply take() {
    if (script_.empty()) return default_reply_;
    Reply next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<Reply> script_;
  Reply default_reply_;
  std::vector<Request> requests_;
};

}  // namespace lorvo::fakes
