// Replies that carry bulk numbers (recorded samples) hold them as JSON binary
// values instead of arrays of numbers: the reply transport sends such a reply
// as bytes, and the page sees each one as a typed array. The subtype names the
// element type.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include <nlohmann/json.hpp>

namespace lorvo::commands {

enum class ArrayType : std::uint8_t { kU8 = 0, kF32 = 1, kI16 = 2 };

// The element size of `type` in bytes.
inline size_t element_size(ArrayType type) {
  switch (type) {
    case ArrayType::kF32: return 4;
    case ArrayType::kI16: return 2;
    case ArrayType::kU8: break;
  }
  return 1;
}

// A little-endian copy of `values` as a binary JSON value (this build only
// targets little-endian machines, so the copy is a plain memory copy).
inline nlohmann::ordered_json f32_array(std::span<const float> values) {
  nlohmann::ordered_json::binary_t::container_type bytes(values.size_bytes());
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size_bytes());
  return nlohmann::ordered_json::binary(std::move(bytes), static_cast<std::uint8_t>(ArrayType::kF32));
}

// The reply of `stop_recording` and `transcription_audio_load`: "samples" as
// 32-bit floats, then "sampleRate".
inline nlohmann::ordered_json samples_reply(std::span<const float> samples, std::uint32_t sample_rate) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["samples"] = f32_array(samples);
  out["sampleRate"] = sample_rate;
  return out;
}

}  // namespace lorvo::commands
