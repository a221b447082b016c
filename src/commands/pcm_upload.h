// The audio upload's reading: the page sends one dictation's recording as raw
// 16-bit little-endian PCM with the transcription id and sample rate in two
// headers. The checks run in a fixed order and the first failure is the
// reply; nothing here touches a file.
#pragma once

#include <cstdint>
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

Result<PcmUpload> read_pcm_upload(const Call& call);

}  // namespace lorvo::commands
