// The audio upload: the web interface sends the recording of one dictation as
// raw 16-bit little-endian PCM with two headers, and it is stored as the
// transcription's WAV file. The checks run in a fixed order and the first
// failure is the reply. The write runs on the blocking pool, never on the
// thread that delivers calls.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/registry.h"
#include "system/audio_store.h"
#include "system/logging.h"

namespace lorvo::commands {
namespace {

constexpr const char* kIdHeader = "x-transcription-id";
constexpr const char* kRateHeader = "x-sample-rate";

// Visible ASCII (space to tilde) or tab only.
bool is_visible_ascii(const std::string& value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

const std::string* header(const Call& call, const char* name) {
  auto it = call.headers.find(name);
  return it == call.headers.end() ? nullptr : &it->second;
}

// Digits only, with an optional leading "+", within u32.
std::optional<uint32_t> parse_u32(const std::string& text) {
  size_t i = text.size() > 0 && text[0] == '+' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

Result<json> store_transcription_audio_pcm16(Context& ctx) {
  const Call& call = ctx.call();
  const std::string* id = header(call, kIdHeader);
  if (!id || !is_visible_ascii(*id)) return fail("Missing x-transcription-id header");
  const std::string* rate_text = header(call, kRateHeader);
  std::optional<uint32_t> rate;
  if (rate_text && is_visible_ascii(*rate_text)) rate = parse_u32(*rate_text);
  if (!rate) return fail("Missing or invalid x-sample-rate header");
  if (*rate == 0) return fail("Audio sample rate must be greater than zero");
  if (call.payload) return fail("Expected a raw PCM audio body");
  const std::string& body = call.body;
  if (body.size() < 2 || body.size() % 2 != 0)
    return fail("PCM payload length must be a positive multiple of 2");

  std::vector<float> samples(body.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    auto lo = static_cast<uint8_t>(body[2 * i]);
    auto hi = static_cast<uint8_t>(body[2 * i + 1]);
    auto pcm = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    samples[i] = static_cast<float>(pcm) / 32767.0f;
  }
  auto saved = system::audio_store::save_transcription_audio(*id, samples, *rate);
  if (!saved) return fail(saved.error().message);
  return domain::transcription::to_json(*saved);
}

// Every failure is logged once, then replied.
Result<json> logged(Context& ctx) {
  auto result = store_transcription_audio_pcm16(ctx);
  if (!result)
    logging::error("desktop_lib::commands", "store_transcription_audio_pcm16 failed: {}",
                   result.error());
  return result;
}

}  // namespace

void register_audio_store_commands(CommandTable& table) {
  table.add_async("store_transcription_audio_pcm16", logged);
}

}  // namespace lorvo::commands
