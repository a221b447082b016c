#include "system/stt/base64.h"

#include <fmt/format.h>

#include <array>

namespace lorvo::system::stt {
namespace {

constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_byte(std::string_view text, size_t offset) {
  return fmt::format("Invalid byte {}, offset {}.",
                     static_cast<unsigned>(static_cast<unsigned char>(text[offset])), offset);
}

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) {
    // Point at the first byte that is not part of a whole quantum when all
    // bytes are valid; otherwise at the first invalid one.
    for (size_t i = 0; i < text.size(); ++i)
      if (kTable[static_cast<unsigned char>(text[i])] < 0 && text[i] != '=')
        return fail(invalid_byte(text, i));
    return fail(std::string("Invalid input length."));
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t q = 0; q < text.size(); q += 4) {
    const bool last = q + 4 == text.size();
    int pad = 0;
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[q + k];
      if (c == '=') {
        // Padding only in the last quantum, only in its last two places, and
        // nothing but padding after it.
        if (!last || k < 2) return fail(invalid_byte(text, q + k));
        ++pad;
        bits <<= 6;
        continue;
      }
      if (pad > 0) return fail(invalid_byte(text, q + k));
      int8_t v = kTable[static_cast<unsigned char>(c)];
      if (v < 0) return fail(invalid_byte(text, q + k));
      bits = (bits << 6) | static_cast<uint32_t>(v);
    }
    // Canonical form: the bits that padding leaves unused are zero.
    if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0))
      return fail(fmt::format("Invalid last symbol {}, offset {}.",
                              static_cast<unsigned>(static_cast<unsigned char>(text[q + 3 - pad])),
                              q + 3 - pad));
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace lorvo::system::stt
