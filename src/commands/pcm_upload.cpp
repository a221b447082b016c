/*
 * Turns an upload call into either decoded samples or the id of a recording to use in their place.
 * The recording header decides the form: read_named_recording_upload gives an empty optional
 * without it, and read_pcm_upload then handles the body. Both share the header lookup, the
 * character check and the overflow-checked number parser, and neither keeps state between calls.
 */
#include "commands/pcm_upload.h"

#include <optional>

namespace lorvo::commands {
namespace {

// Visible ASCII (space to tilde) or tab only.
bool is_visible_ascii(const std::string& value) {
  // An empty value passes, as it has no byte to refuse; for the numeric headers parse_count still
  // turns it down.
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

const std::string* header(const Call& call, const char* name) {
  auto it = call.headers.find(name);
  return it == call.headers.end() ? nullptr : &it->second;
}

// Digits only, with an optional leading "+", up to `max`.
std::optional<uint64_t> parse_count(const std::string& text, uint64_t max) {
  size_t i = text.size() > 0 && text[0] == '+' ? 1 : 0;
  // Catches both the empty text and a lone "+", which would otherwise come out as 0.
  if (i == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so the value cannot wrap. With max 4294967295 and value 429496729,
    // a next digit 5 gives the limit 429496729 and passes, while 6 gives 428 at the end of a limit
    // of 429496728 and is refused. `max` must be at least 9, or the subtraction could wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<uint32_t> parse_u32(const std::string& text) {
  auto value = parse_count(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace

Result<PcmUpload> read_pcm_upload(const Call& call) {
  const std::string* id = header(call, kTranscriptionIdHeader);
  if (!id || !is_visible_ascii(*id)) return fail("Missing x-transcription-id header");
  const std::string* rate_text = header(call, kSampleRateHeader);
  std::optional<uint32_t> rate;
  // A missing, unreadable or too large rate leaves `rate` empty, so one message covers them; zero
  // parses and gets its own below.
  if (rate_text && is_visible_ascii(*rate_text)) rate = parse_u32(*rate_text);
  if (!rate) return fail("Missing or invalid x-sample-rate header");
  if (*rate == 0) return fail("Audio sample rate must be greater than zero");
  if (call.payload) return fail("Expected a raw PCM audio body");
  const std::string& body = call.body;
  if (body.size() < 2 || body.size() % 2 != 0)
    return fail("PCM payload length must be a positive multiple of 2");

  PcmUpload upload{*id, *rate, std::vector<float>(body.size() / 2)};
  for (size_t i = 0; i < upload.samples.size(); ++i) {
    auto lo = static_cast<uint8_t>(body[2 * i]);
    auto hi = static_cast<uint8_t>(body[2 * i + 1]);
    // The low byte comes first: 0xFF 0x7F is 32767 and gives 1.0, 0x01 0x80 is 0x8001, read as
    // -32767, and gives -1.0.
    auto pcm = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    upload.samples[i] = static_cast<float>(pcm) / 32767.0f;
  }
  return upload;
}

Result<std::optional<NamedRecordingUpload>> read_named_recording_upload(const Call& call) {
  const std::string* recording = header(call, kRecordingIdHeader);
  // An empty optional is a success, not a failure: the call uses the body form.
  if (!recording) return std::optional<NamedRecordingUpload>{};
  const std::string* id = header(call, kTranscriptionIdHeader);
  if (!id || !is_visible_ascii(*id)) return fail("Missing x-transcription-id header");
  std::optional<uint64_t> recording_id;
  if (is_visible_ascii(*recording)) recording_id = parse_count(*recording, UINT64_MAX);
  if (!recording_id || *recording_id == 0) return fail("Invalid x-recording-id header");
  if (!call.body.empty()) return fail("A named recording takes no audio body");
  return std::optional<NamedRecordingUpload>(NamedRecordingUpload{*id, *recording_id});
}

}  // namespace lorvo::commands
