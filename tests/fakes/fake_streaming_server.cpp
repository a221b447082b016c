// The streaming services' loopback fake: one thread accepts, one thread per
// connection reads the HTTP request with Beast and either answers the token
// endpoint or upgrades to a websocket and plays the service's side of the
// stream. Writes happen only on the connection's own thread, in answer to
// what it read.
#include "fakes/fake_streaming_server.h"

#include "fakes/fake_azure_speech_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace lorvo::fakes {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using nlohmann::json;

constexpr const char* kDeepgramPath = "/v1/listen";
constexpr const char* kAssemblyPath = "/v3/ws";
constexpr const char* kElevenPath = "/v1/speech-to-text/realtime";
constexpr const char* kElevenTokenPath = "/v1/single-use-token/realtime_scribe";
constexpr const char* kAzureSingleShotPath = "/speech/recognition/interactive/cognitiveservices/v1";
constexpr const char* kAzureContinuousPath =
    "/speech/recognition/conversation/cognitiveservices/v1";

// Decodes %XX and turns "+" into a space, as in form encoding. A "%" without two characters after
// it is kept as it is: "a%4" stays "a%4", while "a%41" becomes "aA".
std::string percent_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Returns the parameters and writes the part before "?" to path, which is set even when there is
// no query. "/v3/ws?token=a%2Bb&x" gives the path "/v3/ws", token "a+b" and an empty x. Names and
// values are split before they are decoded, so an encoded "&" or "=" stays inside its value. A
// repeated name keeps its last value.
std::map<std::string, std::string> parse_query(const std::string& target, std::string& path) {
  std::map<std::string, std::string> out;
  auto mark = target.find('?');
  path = target.substr(0, mark);
  if (mark == std::string::npos) return out;
  std::string rest = target.substr(mark + 1);
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find('&', at);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(at, end - at);
    auto eq = pair.find('=');
    if (!pair.empty())
      out[percent_decode(pair.substr(0, eq))] =
          eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> split_protocols(const std::string& header) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(',', at);
    if (end == std::string::npos) end = header.size();
    std::string piece = header.substr(at, end - at);
    piece.erase(0, piece.find_first_not_of(' '));
    // For a piece of spaces only, the first erase has emptied it; here npos + 1 wraps to 0 and the
    // erase does nothing.
    piece.erase(piece.find_last_not_of(' ') + 1);
    if (!piece.empty()) out.push_back(piece);
    at = end + 1;
  }
  return out;
}

// Length in bytes of the data a Base64 text holds; -1 when it is not Base64.
long base64_length(const std::string& text) {
  if (text.size() % 4 != 0) return -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
              (c == '=' && i >= text.size() - 2);
    if (!ok) return -1;
  }
  // Each "=" at the end stands for one byte less: "QUJD" holds 3 bytes, "QUI=" 2 and "QQ==" 1.
  long pad =
      text.empty() ? 0 : (text.back() == '=') + (text.size() > 1 && text[text.size() - 2] == '=');
  return static_cast<long>(text.size() / 4 * 3) - pad;
}

}  // namespace

// Binds to port 0 on the loopback address so that the system picks a free port, then reads the
// number back with getsockname. The socket is listening before the accept thread starts, so a
// client may connect as soon as the constructor returns.
FakeStreamingServer::FakeStreamingServer(std::string api_key) : api_key_(std::move(api_key)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("bind or listen failed");
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

FakeStreamingServer::~FakeStreamingServer() {
  stop();
}

std::string FakeStreamingServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeStreamingServer::set_script(std::vector<StreamStep> steps) {
  std::lock_guard lock(mutex_);
  script_ = std::move(steps);
}

void FakeStreamingServer::set_final_text(std::string text) {
  std::lock_guard lock(mutex_);
  final_text_ = std::move(text);
}

std::vector<StreamRecord> FakeStreamingServer::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

// Returns what check says when it first holds or when the time is up. check runs with the mutex
// held, so it must look only at the vector it is given: calling streams() or a setter from it
// would deadlock.
bool FakeStreamingServer::wait_for(
    const std::function<bool(const std::vector<StreamRecord>&)>& check,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return check(streams_); });
}

// Shutting down the sockets wakes the threads blocked in accept and read. The acceptor is joined
// before connections_ is taken, so no thread can be added afterwards. The connection threads are
// joined without the lock, because each needs it to take its fd off the list. Later calls return
// at once.
void FakeStreamingServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& thread : threads) thread.join();
  ::close(listen_fd_);
}

void FakeStreamingServer::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // stop() sets the flag and shuts down the listed sockets under one lock. A connection accepted
    // around that moment is therefore either on the list already or closed here; without this
    // check its thread could block in a read that nobody ends, and stop() would hang in join.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { handle(fd); });
  }
}

void FakeStreamingServer::handle(int fd) {
  boost::asio::io_context context;
  tcp::socket socket(context, tcp::v4(), fd);
  // The fd leaves the list before the socket closes it, so stop() never
  // shuts down a number the system has handed out again.
  struct Forget {
    FakeStreamingServer* self;
    int fd;
    ~Forget() {
      std::lock_guard lock(self->mutex_);
      auto& fds = self->open_fds_;
      fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
    }
  } forget{this, fd};

  beast::error_code ec;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(socket, buffer, request, ec);
  if (ec) return;
  std::string path;
  auto query = parse_query(std::string(request.target()), path);

  auto answer = [&](http::status status, std::string body) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(body);
    // Sets Content-Length from the body, so the body has to be in place first.
    response.prepare_payload();
    http::write(socket, response, ec);
  };

  if (!websocket::is_upgrade(request)) {
    if (request.method() == http::verb::post && path == kElevenTokenPath &&
        std::string(request["xi-api-key"]) == api_key_) {
      std::string token;
      {
        std::lock_guard lock(mutex_);
        // The "/" and "+" make the token a test of the client's encoding: put into the query
        // unescaped, its "+" is decoded as a space and the token is not found.
        token = "single/use+" + std::to_string(tokens_.size() + 1);
        tokens_.push_back(token);
      }
      answer(http::status::ok, json{{"token", token}}.dump());
    } else {
      answer(http::status::unauthorized, R"({"detail":"invalid api key"})");
    }
    return;
  }

  // Built locally and added to streams_ only after the upgrade succeeds, so a refused handshake
  // leaves no record, just a higher count. Wrong or missing parameters are noted as errors and do
  // not refuse the stream; the key or token alone decides that.
  StreamRecord record;
  record.path = path;
  // Copied before the checks below, whose query["..."] lookups insert empty entries for absent
  // names. The record thus shows just what the client sent.
  record.query = query;
  record.protocols = split_protocols(std::string(request[http::field::sec_websocket_protocol]));
  bool authorised = false;
  if (path == kDeepgramPath) {
    record.service = "deepgram";
    // The key comes as the second of exactly two subprotocols, "token" and then the key.
    authorised = record.protocols.size() == 2 && record.protocols[0] == "token" &&
                 record.protocols[1] == api_key_;
    for (const char* name : {"encoding", "sample_rate", "model"})
      if (!query.count(name)) record.errors.push_back(std::string("missing ") + name);
    if (query["encoding"] != "linear16") record.errors.push_back("encoding is not linear16");
  } else if (path == kAssemblyPath) {
    record.service = "assemblyai";
    authorised = query["token"] == api_key_;
    if (!query.count("sample_rate")) record.errors.push_back("missing sample_rate");
  } else if (path == kElevenPath) {
    record.service = "elevenlabs";
    // Finding and erasing the token happen under one lock, so two sockets that present the same
    // token cannot both get in.
    std::lock_guard lock(mutex_);
    auto found = std::find(tokens_.begin(), tokens_.end(), query["token"]);
    authorised = found != tokens_.end();
    if (authorised) tokens_.erase(found);  // single use
    if (query["audio_format"].rfind("pcm_", 0) != 0)
      record.errors.push_back("audio_format is not pcm_<rate>");
  } else if (path == kAzureSingleShotPath || path == kAzureContinuousPath) {
    record.service = "azure";
    authorised = query["Ocp-Apim-Subscription-Key"] == api_key_;
    for (const char* name : {"language", "format", "X-ConnectionId"})
      if (!query.count(name)) record.errors.push_back(std::string("missing ") + name);
  }
  if (!authorised) {
    ++refused_;
    // The service name is still empty when no known path matched, which gives 404; a known path
    // with a wrong key gives 401.
    answer(record.service.empty() ? http::status::not_found : http::status::unauthorized,
           R"({"error":"refused"})");
    return;
  }

  websocket::stream<tcp::socket&> ws(socket);
  const bool deepgram = record.service == "deepgram";
  ws.set_option(websocket::stream_base::decorator([deepgram](websocket::response_type& response) {
    // A browser drops a socket whose server selects none of its subprotocols.
    if (deepgram) response.set(http::field::sec_websocket_protocol, "token");
  }));
  // The upgrade request has already been read from the socket, so it is passed in instead of being
  // read again.
  ws.accept(request, ec);
  if (ec) return;

  // The stream is found again by index because streams_ only grows, while a reference would dangle
  // once another connection makes the vector reallocate. Script and final text are copied here, so
  // later setter calls affect only streams that open afterwards.
  size_t index;
  std::vector<StreamStep> script;
  std::string final_text;
  {
    std::lock_guard lock(mutex_);
    index = streams_.size();
    streams_.push_back(record);
    script = script_;
    final_text = final_text_;
  }
  changed_.notify_all();
  // Changes this stream's record under the lock and then wakes wait_for(). The change must not
  // lock the mutex itself, and network writes stay outside it so that a slow client does not block
  // the other threads.
  auto update = [&](const std::function<void(StreamRecord&)>& change) {
    {
      std::lock_guard lock(mutex_);
      change(streams_[index]);
    }
    changed_.notify_all();
  };
  auto send = [&](const json& message) {
    ws.text(true);
    ws.write(boost::asio::buffer(message.dump()), ec);
  };

  if (record.service == "azure") {
    AzureStreamIo io;
    // Returns false when the read fails or the peer closes, leaving data and binary untouched. The
    // callbacks capture locals of this function by reference, so they are valid only during this
    // call.
    io.read = [&](std::string& data, bool& binary) {
      beast::flat_buffer frame;
      ws.read(frame, ec);
      if (ec) return false;
      data = beast::buffers_to_string(frame.data());
      binary = ws.got_binary();
      return true;
    };
    io.write_text = [&](const std::string& text) {
      ws.text(true);
      ws.write(boost::asio::buffer(text), ec);
    };
    io.update = update;
    play_azure_stream(io, path == kAzureSingleShotPath, script, final_text);
    update([](StreamRecord& r) { r.closed = true; });
    return;
  }

  int turn = 0;
  // Builds a partial or final result in the shape of the connected service. For AssemblyAI it also
  // has a side effect: a final result moves the turn number on, so partials and the final that
  // ends them share a number, as in partial 0, final 0, partial 1.
  auto result_message = [&](const std::string& text, bool final) {
    if (record.service == "deepgram")
      return json{{"type", "Results"},
                  {"is_final", final},
                  {"speech_final", false},
                  {"channel", {{"alternatives", json::array({{{"transcript", text}}})}}}};
    if (record.service == "assemblyai") {
      json turn_message{
          {"type", "Turn"}, {"turn_order", turn}, {"end_of_turn", final}, {"transcript", text}};
      if (final) ++turn;
      return turn_message;
    }
    return json{{"message_type", final ? "committed_transcript" : "partial_transcript"},
                {"text", text}};
  };

  if (record.service == "assemblyai") send({{"type", "Begin"}, {"id", "fake-session"}});
  if (record.service == "elevenlabs")
    send({{"message_type", "session_started"}, {"session_id", "fake-session"}});

  size_t next_step = 0;
  size_t bytes = 0;
  // Records a frame's audio, then sends every scripted step that is now due, in script order. With
  // steps at 3200 and 6400 bytes, two frames of 3200 bring one result each, and a single frame of
  // 6400 brings both. A step at 0 still waits for the first frame. The record is updated before
  // sending, so whoever sees a result also finds its audio counted.
  auto audio_arrived = [&](size_t count) {
    bytes += count;
    update([&](StreamRecord& r) {
      r.audio_bytes += count;
      r.frames += 1;
      if (!r.first_audio) r.first_audio = std::chrono::steady_clock::now();
    });
    while (next_step < script.size() && bytes >= script[next_step].after_bytes) {
      send(result_message(script[next_step].text, script[next_step].final));
      ++next_step;
    }
  };
  auto shape_error = [&](std::string error) {
    update([&](StreamRecord& r) { r.errors.push_back(std::move(error)); });
  };

  // Runs until a read fails, which includes the client's own close, or until an end message has
  // been answered. Malformed frames are recorded as errors and the stream goes on.
  for (;;) {
    beast::flat_buffer frame;
    ws.read(frame, ec);
    if (ec) break;
    std::string data = beast::buffers_to_string(frame.data());
    if (ws.got_binary()) {
      if (record.service == "elevenlabs")
        shape_error("binary frame; ElevenLabs takes JSON audio chunks");
      // The samples are 16 bits wide, so an odd count means one was cut in two. The bytes are
      // counted all the same.
      if (data.size() % 2 != 0) shape_error("binary frame of an odd byte count");
      audio_arrived(data.size());
      continue;
    }
    // With false as the last argument, bad JSON yields a discarded value instead of an exception,
    // and the is_object() test catches it.
    json message = json::parse(data, nullptr, false);
    if (!message.is_object()) {
      shape_error("text frame that is not a JSON object");
      continue;
    }
    if (record.service == "deepgram" && message.value("type", "") == "CloseStream") {
      update([](StreamRecord& r) { r.ended = true; });
      // An empty final text means that no last result is sent here, only the close. The other two
      // JSON services send their final result even when it is empty.
      if (!final_text.empty()) {
        json last = result_message(final_text, true);
        last["speech_final"] = true;
        send(last);
      }
      ws.close(websocket::close_code::normal, ec);
      break;
    }
    if (record.service == "assemblyai" && message.value("type", "") == "Terminate") {
      update([](StreamRecord& r) { r.ended = true; });
      // The last turn goes out before the Termination message, and the close comes after both.
      send(result_message(final_text, true));
      send({{"type", "Termination"}});
      ws.close(websocket::close_code::normal, ec);
      break;
    }
    if (record.service == "elevenlabs" &&
        message.value("message_type", "") == "input_audio_chunk") {
      long length = message.contains("audio_base_64") && message["audio_base_64"].is_string()
                        ? base64_length(message["audio_base_64"].get<std::string>())
                        : -1;
      if (length < 0) shape_error("audio_base_64 is not Base64");
      // The rate in each chunk must match the one declared in the URL: 16000 needs "pcm_16000". A
      // chunk without a rate compares as "pcm_0" and is recorded as an error.
      if ("pcm_" + std::to_string(message.value("sample_rate", 0)) != query["audio_format"])
        shape_error("sample_rate differs from the declared audio_format");
      // Counts decoded bytes, not Base64 characters, so script thresholds mean the same for every
      // service. A chunk that is not Base64 counts as a frame of 0 bytes.
      audio_arrived(length < 0 ? 0 : static_cast<size_t>(length));
      // The committing chunk's own audio is counted first, so steps it makes due are sent before
      // the final text. The socket stays open after a commit, and the client may send more.
      if (message.value("commit", false)) {
        update([](StreamRecord& r) { r.ended = true; });
        send(result_message(final_text, true));
      }
      continue;
    }
    shape_error("unexpected message " + data.substr(0, 80));
  }
  update([](StreamRecord& r) { r.closed = true; });
}

}  // namespace lorvo::fakes
