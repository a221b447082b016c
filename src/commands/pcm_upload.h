// The audio upload's reading: the page sends one dictation's recording as raw
// 16-bit little-endian PCM with the transcription id and sample rate in two
// headers, or names the recording the native side still holds instead
// (x-recording-id, no body). The checks run in a fixed order and the first
// failure is the reply; nothing here touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/dispatcher.h"
#include "utils/result.h"

namespace lorvo::commands {

struct PcmUpload {
  std::string transcription_id;
  uint32_t sample_rate = 0;
  std::vector<float> samples;  // each 16-bit sample scaled to -1..1
};

inline constexpr const char* kTranscriptionIdHeader = "x-transcription-id";
inline constexpr const char* kSampleRateHeader = "x-sample-rate";
inline constexpr const char* kRecordingIdHeader = "x-recording-id";

Result<PcmUpload> read_pcm_upload(const Call& call);

// The other form: no body, and the recording that stopped last named by its
// id, whose samples the native side still holds.
struct NamedRecordingUpload {
  std::string transcription_id;
  uint64_t recording_id = 0;
};

// None when the call names no recording (the body form); a named recording
// with a body, or an id that is not a count, is refused.
Result<std::optional<NamedRecordingUpload>> read_named_recording_upload(const Call& call);

}  // namespace lorvo::commands
