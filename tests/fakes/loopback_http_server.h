// A small HTTP/1.1 server on 127.0.0.1 for the fakes of outside services:
// plain or TLS (with the test CA's certificate), one thread per connection,
// keep-alive, and a handler that decides per request what the server does:
// answer (after a delay), drop the connection before or in the middle of the
// answer, or stall. It counts the connections it accepted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
  bool has_header(std::string_view name) const;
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

}  // namespace lorvo::fakes
