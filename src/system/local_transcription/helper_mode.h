// The two builds of the local transcription helper and the small texts and
// parsers of their start-up contract.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/local_transcription_status.h"
#include "utils/result.h"

namespace lorvo::system::local_transcription {

enum class HelperMode { kCpu, kGpu };

inline constexpr std::string_view kBoundPortPrefix = "TRANSCRIPTION_HELPER_BOUND_PORT=";
inline constexpr const char* kLoopbackHost = "127.0.0.1";

// " GPU " is gpu; anything but cpu/gpu fails with
// "Unknown local transcription mode '<text as given>'".
Result<HelperMode> parse_helper_mode(std::string_view text);
std::string_view mode_text(HelperMode mode);          // "cpu", "gpu"
std::string helper_label(HelperMode mode);            // "local-sidecar:cpu"
std::string helper_executable_name(HelperMode mode);  // "transcription-helper-cpu"

// The port of a "TRANSCRIPTION_HELPER_BOUND_PORT=<port>" line (white space
// around the line and the number allowed, an optional "+"), 1 to 65535.
std::optional<uint16_t> parse_bound_port(std::string_view line);

struct LiveHelper {
  uint32_t pid = 0;
  uint16_t port = 0;
};

std::string base_url_for(uint16_t port);  // "http://127.0.0.1:<port>"
domain::LocalTranscriptionStatus status_for(HelperMode mode, const std::optional<LiveHelper>& live);

}  // namespace lorvo::system::local_transcription
