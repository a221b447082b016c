// One dictation in the history, and the reference to its stored audio. Both
// cross to the web interface as JSON with camelCase keys in field order; a
// Transcription leaves absent optional fields out (never null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/record_reader.h"

namespace lorvo::domain::transcription {

struct TranscriptionAudioSnapshot {
  std::string file_path{};  // "filePath"
  int64_t duration_ms = 0;  // "durationMs"
  bool operator==(const TranscriptionAudioSnapshot&) const = default;
};

struct Transcription {
  std::string id{};
  std::string transcript{};
  int64_t timestamp = 0;  // ms since the Unix epoch
  std::optional<TranscriptionAudioSnapshot> audio{};
  std::optional<std::string> model_size{};
  std::optional<std::string> inference_device{};
  std::optional<std::string> raw_transcript{};
  std::optional<std::string> sanitized_transcript{};
  std::optional<std::string> transcription_prompt{};
  std::optional<std::string> post_process_prompt{};
  std::optional<std::string> transcription_api_key_id{};
  std::optional<std::string> post_process_api_key_id{};
  std::optional<std::string> transcription_mode{};
  std::optional<std::string> post_process_mode{};
  std::optional<std::string> post_process_device{};
  std::optional<int64_t> transcription_duration_ms{};
  std::optional<int64_t> postprocess_duration_ms{};  // "postprocessDurationMs"
  std::optional<std::vector<std::string>> warnings{};
  std::optional<std::string> remote_status{};
  std::optional<std::string> remote_device_id{};
  bool operator==(const Transcription&) const = default;
};

json to_json(const TranscriptionAudioSnapshot& audio);
json to_json(const Transcription& t);

}  // namespace lorvo::domain::transcription

namespace lorvo::commands {
template <>
struct JsonRead<domain::transcription::TranscriptionAudioSnapshot> {
  static Result<domain::transcription::TranscriptionAudioSnapshot> read(const json& v);
};
template <>
struct JsonRead<domain::transcription::Transcription> {
  static Result<domain::transcription::Transcription> read(const json& v);
};
}  // namespace lorvo::commands
