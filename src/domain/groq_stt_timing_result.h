// The reply of `groq_stt_with_timing`: the transcript and the milliseconds of
// each phase of the request, so the web interface can show where time went.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lorvo::domain {

struct GroqSttTimingResult {
  std::string transcript;
  uint64_t build_body_ms = 0;     // decode, encode and form assembly
  uint64_t upload_ms = 0;         // request start to the end of the upload
  uint64_t processing_ms = 0;     // end of the upload to the response head
  uint64_t read_response_ms = 0;  // reading the response body
  uint64_t total_ms = 0;          // the whole command
  uint64_t audio_size_bytes = 0;  // the Ogg Opus stream
};

inline nlohmann::ordered_json to_json(const GroqSttTimingResult& r) {
  nlohmann::ordered_json j;
  j["transcript"] = r.transcript;
  j["buildBodyMs"] = r.build_body_ms;
  j["uploadMs"] = r.upload_ms;
  j["processingMs"] = r.processing_ms;
  j["readResponseMs"] = r.read_response_ms;
  j["totalMs"] = r.total_ms;
  j["audioSizeBytes"] = r.audio_size_bytes;
  return j;
}

}  // namespace lorvo::domain
