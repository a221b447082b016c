/*
 * Converts between the helper's mode, its texts and the status reported for it, and reads the port
 * from a start-up line. The functions keep no state; names and labels are built on mode_text, and
 * status_for fills its address through base_url_for.
 */
#include "system/local_transcription/helper_mode.h"

#include <fmt/format.h>

namespace lorvo::system::local_transcription {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<HelperMode> parse_helper_mode(std::string_view text) {
  std::string lowered(trim(text));
  // Lowers ASCII letters only, whatever the locale; the failure message still quotes the text
  // untouched.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lowered == "cpu") return HelperMode::kCpu;
  if (lowered == "gpu") return HelperMode::kGpu;
  return fail(fmt::format("Unknown local transcription mode '{}'", text));
}

std::string_view mode_text(HelperMode mode) {
  return mode == HelperMode::kCpu ? "cpu" : "gpu";
}

std::string helper_label(HelperMode mode) {
  return fmt::format("local-sidecar:{}", mode_text(mode));
}

std::string helper_executable_name(HelperMode mode) {
  return fmt::format("transcription-helper-{}", mode_text(mode));
}

std::optional<uint16_t> parse_bound_port(std::string_view line) {
  line = trim(line);
  // substr clamps its length, so a line shorter than the prefix just compares unequal.
  if (line.substr(0, kBoundPortPrefix.size()) != kBoundPortPrefix) return std::nullopt;
  std::string_view number = trim(line.substr(kBoundPortPrefix.size()));
  // Only one sign is taken off: "++80" then fails at the digit test.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so value stays below 655360 and cannot overflow; "65536" fails at
    // its last digit.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string base_url_for(uint16_t port) {
  return fmt::format("http://{}:{}", kLoopbackHost, port);
}

domain::LocalTranscriptionStatus status_for(HelperMode mode,
                                            const std::optional<LiveHelper>& live) {
  domain::LocalTranscriptionStatus s;
  s.mode = std::string(mode_text(mode));
  // With no live helper the port, address and pid keep their defaults.
  if (!live) return s;
  s.running = true;
  s.port = live->port;
  s.base_url = base_url_for(live->port);
  s.pid = live->pid;
  return s;
}

}  // namespace lorvo::system::local_transcription
