// One loopback server that stands in for the batch speech services the web
// interface calls itself: OpenAI-style multipart transcription (OpenAI,
// Speaches, OpenAI-compatible servers), Aldea and Deepgram listen, AssemblyAI
// upload, transcript and poll, ElevenLabs speech-to-text, Azure short-audio
// recognition and Gemini generate-content. Each request is checked against
// the shape its service takes (auth header, form fields, a 16-bit mono WAV)
// and recorded; a wrong shape is answered 400 with the reason. The page calls
// some of them directly, so it answers CORS preflights for the app's own
// lorvo:// origin and marks every answer readable by it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/loopback_http_server.h"

namespace lorvo::fakes {

// A WAV file as the services read it.
struct WavReport {
  bool valid = false;
  std::string error;
  unsigned sample_rate = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  size_t samples = 0;
};

WavReport inspect_wav(const std::string& bytes);

struct ProviderRequest : HttpRequest {
  std::string provider;     // "openai-form", "aldea", "deepgram", "assemblyai", ...
  std::string shape_error;  // empty when the request has its service's shape
  std::map<std::string, std::string> fields;  // form fields or query parameters
  WavReport wav;
};

class FakeBatchProviders {
 public:
  FakeBatchProviders();

  std::string base_url() const { return server_.base_url(); }
  void set_transcript(std::string text);

  std::vector<ProviderRequest> requests() const { return recorder_.requests(); }
  // Requests other than preflights and health checks.
  std::vector<ProviderRequest> transcriptions() const;
  bool wait_for_transcriptions(size_t count, std::chrono::milliseconds timeout) const;

  void stop() { server_.stop(); }

 private:
  HttpAction handle(const HttpRequest& request);
  HttpAction route(ProviderRequest& request);

  RequestRecorder<ProviderRequest> recorder_;
  std::mutex mutex_;  // guards the routing state below
  std::string transcript_ = "fake provider transcript";
  std::map<std::string, int> polls_;  // AssemblyAI transcript id -> polls so far
  int next_id_ = 0;
  LoopbackHttpServer server_;  // last: it calls handle() until it is stopped
};

}  // namespace lorvo::fakes
