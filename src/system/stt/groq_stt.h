// The cloud speech-to-text request: 16-bit PCM in, transcript and phase
// timings out. The recording is encoded as Ogg Opus and uploaded as a
// multipart form. The upload is hedged: it starts on the pooled client, and
// when no answer has come after the hedge delay a second attempt starts on a
// fresh connection; the first response head wins. A 429 that names a short
// wait is retried once. Every failure is one "[STT-nn] ..." text; the matching
// log line is written first (target "desktop_lib::commands").
//
// Runs on the blocking pool: it waits for the attempts and may sleep before
// the retry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/groq_stt_timing_result.h"
#include "system/http/http_client.h"
#include "utils/result.h"

namespace lorvo::system::stt {

struct SttArguments {
  std::string api_key;
  std::string model;
  std::string audio_base64;  // little-endian signed 16-bit mono samples
  // The same samples as raw bytes, when the caller sent them so; taken
  // before `audio_base64`.
  std::optional<std::string> audio_pcm;
  // The upload's Ogg Opus stream itself, encoded already (while the
  // recording was made); taken before any samples.
  std::optional<std::string> audio_ogg;
  uint32_t sample_rate = 0;  // 16000 or 48000
  std::optional<std::string> prompt;
  std::optional<std::string> language;  // "en" when none
};

using OggOpusEncoder = std::function<Result<std::string>(const std::vector<int16_t>&, int)>;
// The stream already encoded for exactly these raw PCM bytes at this rate,
// if there is one.
using EncodedStreamLookup =
    std::function<std::optional<std::string>(std::string_view pcm, uint32_t sample_rate)>;

// Where and how the request is sent.
struct SttEndpoint {
  std::string api_base;
  std::shared_ptr<http::HttpClient> warm;  // pooled
  std::shared_ptr<http::HttpClient> cold;  // a fresh connection per request
  std::chrono::milliseconds hedge_delay{5000};
  OggOpusEncoder encoder;       // encode_ogg_opus when empty
  EncodedStreamLookup encoded;  // asked first for raw PCM; none when empty
};

// The shared speech-to-text clients and the configured API base; fails with
// the client's build failure text.
Result<SttEndpoint> default_stt_endpoint();

Result<domain::GroqSttTimingResult> groq_stt_with_timing(const SttArguments& args,
                                                         const SttEndpoint& endpoint);

// The model ids the service offers for `api_key`, in its order. Errors:
// "network error: ...", "HTTP 401 Unauthorized", "parse error: ...".
Result<std::vector<std::string>> fetch_groq_models(const std::string& api_key,
                                                   const std::string& api_base,
                                                   http::HttpClient& client);

}  // namespace lorvo::system::stt
