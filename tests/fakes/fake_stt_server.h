// A stand-in for the cloud speech-to-text service (an OpenAI-compatible
// transcription endpoint) on loopback, over HTTP or TLS with the test CA.
// Each request takes the next reply of the script (status, delay, body,
// headers, a dropped connection or a stall), or the default reply when the
// script is empty. Every request is recorded; a transcription upload is also
// checked against the exact multipart shape and its Ogg Opus file decoded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fakes/loopback_http_server.h"
#include "fakes/ogg_inspect.h"

namespace lorvo::fakes {

inline constexpr const char* kTranscriptionsPath = "/openai/v1/audio/transcriptions";

// A transcription form as the service reads it.
struct Upload {
  std::string boundary;
  std::vector<std::string> part_names;  // in body order
  std::string audio;                    // the file part's bytes
  std::string model;
  std::string language;
  std::optional<std::string> prompt;
  OggOpusReport ogg;
};

struct RecordedRequest : HttpRequest {
  std::optional<Upload> upload;  // transcription requests whose form is well formed
  std::string form_error;        // why the form is not, otherwise
};

// Parses a body of `content_type` against the exact upload shape.
std::optional<Upload> parse_upload(const std::string& content_type, const std::string& body,
                                   std::string& error);

class FakeSttServer {
 public:
  using Transport = LoopbackHttpServer::Transport;

  explicit FakeSttServer(Transport transport = Transport::kHttp);

  std::string base_url() const { return server_.base_url(); }
  uint16_t port() const { return server_.port(); }
  size_t connections() const { return server_.connections(); }

  // Replies for the next requests, in arrival order.
  void push(HttpAction reply) { recorder_.push(std::move(reply)); }
  void set_default(HttpAction reply) { recorder_.set_default(std::move(reply)); }

  std::vector<RecordedRequest> requests() const { return recorder_.requests(); }
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
    return recorder_.wait_for_requests(count, timeout);
  }

  void stop() { server_.stop(); }

 private:
  HttpAction handle(const HttpRequest& request);

  RequestRecorder<RecordedRequest> recorder_{HttpAction::json(200, R"({"text":"fake transcript"})")};
  LoopbackHttpServer server_;  // last: it calls handle() until it is stopped
};

}  // namespace lorvo::fakes
