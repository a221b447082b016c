#include "fakes/loopback_http_server.h"

#include <sys/socket.h>

#include <sstream>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fakes/test_ca.h"

namespace lorvo::fakes {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// 64 MiB. A larger body makes the read fail, and the connection closes without a reply.
constexpr size_t kBodyLimit = 64u << 20;

// Compares header names, which ignore case. The casts matter because std::tolower is undefined for
// negative char values.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::string HttpRequest::path() const {
  // Without a '?' find() gives npos, and substr then returns the whole target.
  return target.substr(0, target.find('?'));
}

bool HttpRequest::path_ends_with(std::string_view suffix) const {
  const std::string p = path();
  // The size test must come first, or the subtraction would wrap around for a path shorter than
  // the suffix.
  return p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Repeated keys are joined with commas and nothing is percent-decoded: "?a=1&b&a=2" gives a =
// "1,2" and b = "".
std::map<std::string, std::string> HttpRequest::query() const {
  std::map<std::string, std::string> out;
  auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::stringstream s(target.substr(q + 1));
  for (std::string pair; std::getline(s, pair, '&');) {
    auto eq = pair.find('=');
    std::string key = pair.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    // The right side is evaluated before out[key] creates the entry (the C++17 order), so a first
    // value is stored without a leading comma.
    out[key] = out.count(key) ? out[key] + "," + value : value;
  }
  return out;
}

// Returns the first match. A missing header and an empty one both give an empty string;
// has_header() tells them apart.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ieq(k, name)) return v;
  return {};
}

bool HttpRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ieq(k, name)) return true;
  return false;
}

HttpAction HttpAction::json(unsigned status, std::string body, std::chrono::milliseconds delay) {
  HttpAction a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  a.delay = delay;
  return a;
}

HttpAction HttpAction::drop(std::chrono::milliseconds delay) {
  HttpAction a;
  a.kind = Kind::kDrop;
  a.delay = delay;
  return a;
}

HttpAction HttpAction::drop_mid_body(std::chrono::milliseconds delay) {
  HttpAction a;
  a.kind = Kind::kDropMidBody;
  a.delay = delay;
  return a;
}

// A hold of zero lasts until the server stops, because pause() treats zero that way.
HttpAction HttpAction::stall(std::chrono::milliseconds hold) {
  HttpAction a;
  a.kind = Kind::kStall;
  a.delay = hold;
  return a;
}

HttpAction HttpAction::chunked(unsigned status, HeaderList headers, std::vector<std::string> chunks,
                               std::chrono::milliseconds gap) {
  HttpAction a;
  a.kind = Kind::kChunked;
  a.status = status;
  a.headers = std::move(headers);
  a.chunks = std::move(chunks);
  a.chunk_gap = gap;
  return a;
}

// Echoes the headers the browser asked for, so any are allowed; the default list is used only when
// the request names none.
HttpAction HttpAction::preflight(const HttpRequest& request, std::string methods,
                                 std::string default_headers) {
  HttpAction a;
  a.status = 204;
  std::string asked = request.header("Access-Control-Request-Headers");
  a.headers = {{"Access-Control-Allow-Methods", std::move(methods)},
               {"Access-Control-Allow-Headers", asked.empty() ? std::move(default_headers) : asked},
               {"Access-Control-Max-Age", "600"}};
  return a;
}

std::string_view fake_reason(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

struct LoopbackHttpServer::Impl {
  HttpHandler handler;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
  std::thread accept_thread;

  // Guards the four members below it. Handlers and socket calls in serve() run without it.
  std::mutex mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::vector<std::thread> connection_threads;
  std::set<int> open_fds;

  // Sleeps `d` or until the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // Zero means no time limit here, which is why callers that want "no delay" test for a positive
    // value first.
    if (d.count() == 0) {
      stop_cv.wait(lock, [&] { return stopping; });
      return false;
    }
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Writes the head and the chunks with their gaps; false when the peer
  // went away or the server stopped.
  template <class Stream>
  bool send_chunked(Stream& stream, const HttpAction& action) {
    beast::error_code ec;
    std::string head =
        fmt::format("HTTP/1.1 {} {}\r\n", action.status, fake_reason(action.status));
    for (const auto& [k, v] : action.headers) head += k + ": " + v + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n";
    asio::write(stream, asio::buffer(head), ec);
    for (size_t i = 0; i < action.chunks.size() && !ec; ++i) {
      if (i > 0 && action.chunk_gap.count() > 0 && !pause(action.chunk_gap)) return false;
      const auto& chunk = action.chunks[i];
      // A chunk of size zero marks the end of a chunked body, so sending an empty one would cut
      // the reply short. Others are framed with a hex length: 26 bytes are sent as "1a", the data
      // and a line end.
      if (chunk.empty()) continue;
      asio::write(stream, asio::buffer(fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk)), ec);
    }
    if (!ec) asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
    return !ec;
  }

  template <class Stream>
  void serve(Stream& stream, size_t connection) {
    // Lives across requests, because a read may already have taken in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(kBodyLimit);
      beast::error_code ec;
      bhttp::read(stream, buffer, parser, ec);
      // Also the normal way out: the peer closed, or stop() shut the socket down.
      if (ec) return;
      auto& message = parser.get();
      HttpRequest request;
      request.connection = connection;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message)
        request.headers.emplace_back(field.name_string(), field.value());
      request.body = std::move(message.body());
      const bool keep_alive = message.keep_alive();

      HttpAction action = handler(request);
      // A stall is left out because its delay is the hold time, spent in the switch below. A stop
      // during the delay ends the connection without a reply.
      if (action.kind != HttpAction::Kind::kStall && action.delay.count() > 0 &&
          !pause(action.delay))
        return;
      switch (action.kind) {
        case HttpAction::Kind::kDrop:
          return;
        case HttpAction::Kind::kStall:
          pause(action.delay);
          return;
        case HttpAction::Kind::kDropMidBody: {
          // Promises 4096 bytes but sends only the start of a JSON text, so the client sees the
          // connection end in the middle of the body.
          std::string partial =
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
              "4096\r\n\r\n{\"text\":\"cut";
          asio::write(stream, asio::buffer(partial), ec);
          return;
        }
        case HttpAction::Kind::kChunked:
          if (!send_chunked(stream, action)) return;
          if (!keep_alive) return;
          continue;
        case HttpAction::Kind::kRespond:
          break;
      }
      std::string head =
          fmt::format("HTTP/1.1 {} {}\r\n", action.status, fake_reason(action.status));
      for (const auto& [k, v] : action.headers) head += k + ": " + v + "\r\n";
      // A HEAD reply still states the length of the body that it leaves out.
      head += fmt::format("Content-Length: {}\r\n", action.body.size());
      if (!keep_alive) head += "Connection: close\r\n";
      head += "\r\n";
      if (request.method != "HEAD") head += action.body;
      asio::write(stream, asio::buffer(head), ec);
      if (ec || !keep_alive) return;
    }
  }

  // Forgets the descriptor before the socket closes it, so stop() never
  // shuts down a number that a newer connection reuses.
  struct Forget {
    Impl* impl;
    int fd;
    ~Forget() {
      std::lock_guard lock(impl->mutex);
      impl->open_fds.erase(fd);
    }
  };

  void run_connection(tcp::socket socket, size_t connection) {
    // Read before the socket is moved into the TLS stream, since a moved-from socket no longer has
    // the descriptor.
    const int fd = socket.native_handle();
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      // Declared after the stream so that it is destroyed first, while the descriptor is still
      // open.
      Forget forget{this, fd};
      beast::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) serve(stream, connection);
      return;
    }
    Forget forget{this, fd};
    serve(socket, connection);
  }
};

LoopbackHttpServer::LoopbackHttpServer(HttpHandler handler, Transport transport, uint16_t port)
    : impl_(std::make_unique<Impl>()), transport_(transport) {
  impl_->handler = std::move(handler);
  if (transport == Transport::kHttps) {
    const auto& certs = test_certificates();
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(certs.server_cert_pem));
    impl_->tls->use_private_key(asio::buffer(certs.server_key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // With port 0 the system picks a free port at bind time; this reads back the real one.
  port_ = impl_->acceptor.local_endpoint().port();

  impl_->accept_thread = std::thread([this] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(impl_->io);
      impl_->acceptor.accept(socket, ec);
      std::lock_guard lock(impl_->mutex);
      // Checked under the same lock that stop() sets the flag with, so no connection is added once
      // stopping has begun.
      if (impl_->stopping) return;
      if (ec) continue;
      size_t connection = ++connections_;
      // Registered before the thread starts, so the entry is there when the connection's Forget
      // removes it.
      impl_->open_fds.insert(socket.native_handle());
      impl_->connection_threads.emplace_back([this, s = std::move(socket), connection]() mutable {
        impl_->run_connection(std::move(s), connection);
      });
    }
  });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop();
}

std::string LoopbackHttpServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", transport_ == Transport::kHttps ? "https" : "http",
                     port_);
}

// Must not be called from a handler: it joins the connection threads, and a thread cannot join
// itself.
void LoopbackHttpServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    // Makes a later call return at once, such as the destructor's after an explicit stop().
    if (impl_->stopping) return;
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // Shutting the sockets down makes blocked reads and writes return, while closing them is left
    // to the threads that own them.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stop_cv.notify_all();
  // Once the accept thread has ended, the thread list can no longer grow.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  {
    std::lock_guard lock(impl_->mutex);
    // The list is moved out so that the joins run without the mutex, which ending connections need
    // in pause() and Forget.
    threads.swap(impl_->connection_threads);
  }
  for (auto& t : threads) t.join();
  beast::error_code ec;
  // Closed only now because the accept thread was using the acceptor until it was joined.
  impl_->acceptor.close(ec);
}

}  // namespace lorvo::fakes
