/*
 * Turns file bytes into checked UTF-8. decode_to_utf8() looks at the leading mark and picks a
 * decoder: UTF-16 units are combined into code points and written out by append_utf8(), while
 * UTF-8 input is validated by find_utf8_fault() and copied unchanged. That validator also serves
 * callers that need only the position of a fault, which describe() puts into words. The functions
 * share no state.
 */
#include "utils/encoding.h"

#include <fmt/format.h>

#include <cstdint>

namespace lorvo::utils::encoding {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = {'\xFF', '\xFE'};
constexpr char kUtf16BeBom[] = {'\xFE', '\xFF'};

// The length of a sequence announced by its first byte; 0 for a byte that
// cannot start one (continuation bytes, C0, C1, F5..FF).
size_t sequence_width(uint8_t first) {
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so they are
  // ruled out here by the first byte alone.
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

bool is_continuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The allowed range of the second byte, which rules out overlong forms,
// surrogates and code points above U+10FFFF.
bool second_byte_ok(uint8_t first, uint8_t second) {
  switch (first) {
    // E0 80..9F would encode values below U+0800 in three bytes, ED A0..BF the surrogates, F0
    // 80..8F values below U+10000, and F4 90..BF values above U+10FFFF.
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

Result<std::string> decode_utf8(std::string_view bytes) {
  if (auto fault = find_utf8_fault(bytes)) return fail(describe(*fault));
  return std::string(bytes);
}

Result<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  size_t units = bytes.size() / 2;  // a final odd byte is ignored
  auto unit_at = [&](size_t i) -> uint16_t {
    // The cast to an unsigned byte comes first; a negative char would otherwise spread its sign
    // bits over the combined unit.
    auto lo = static_cast<uint8_t>(bytes[2 * i + (little_endian ? 0 : 1)]);
    auto hi = static_cast<uint8_t>(bytes[2 * i + (little_endian ? 1 : 0)]);
    return static_cast<uint16_t>(hi << 8 | lo);
  };
  std::string out;
  // A lower bound: each unit yields at least one byte of output, and a surrogate pair yields four
  // bytes for two units.
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit = unit_at(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      append_utf8(out, unit);
      continue;
    }
    bool high = unit <= 0xDBFF;
    // A low half must not come first, and a high half needs a unit after it.
    if (!high || i + 1 == units) return fail("invalid utf-16: lone surrogate found");
    uint16_t low = unit_at(i + 1);
    if (low < 0xDC00 || low > 0xDFFF) return fail("invalid utf-16: lone surrogate found");
    // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
    // largest pair gives 0x10FFFF, within what append_utf8() accepts.
    append_utf8(out, 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
    ++i;
  }
  return out;
}

}  // namespace

// Six bits go into each continuation byte and the rest into the first: U+20AC becomes E2 82 AC.
// The value is not checked, so surrogates or values above U+10FFFF must be kept out by the caller.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  while (i < n) {
    uint8_t first = at(i);
    size_t width = sequence_width(first);
    if (width == 1) {
      ++i;
      continue;
    }
    // `i` moves only past complete sequences, so it is also the length of the valid prefix.
    if (width == 0) return Utf8Fault{i, 1};
    // Each further byte is checked as it comes: a bad byte gives the length
    // of the valid prefix before it, the end of input an incomplete sequence.
    for (size_t k = 1; k < width; ++k) {
      // With E2 as the first byte, "E2 82" at the end of input is incomplete, "E2 41" is a fault
      // of length 1 and "E2 82 41" one of length 2.
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      bool ok = k == 1 ? second_byte_ok(first, at(i + 1)) : is_continuation(at(i + k));
      if (!ok) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) {
  return !find_utf8_fault(bytes).has_value();
}

std::string describe(const Utf8Fault& fault) {
  if (!fault.error_len)
    return fmt::format("incomplete utf-8 byte sequence from index {}", fault.valid_up_to);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *fault.error_len,
                     fault.valid_up_to);
}

Result<std::string> decode_to_utf8(std::string_view bytes) {
  // Shorter input cannot hold a mark, and the two-byte comparisons below would read past its end.
  if (bytes.size() < 2) return decode_utf8(bytes);
  // FF and FE never occur in valid UTF-8, so testing for UTF-16 first cannot misread a UTF-8 file.
  if (bytes[0] == kUtf16LeBom[0] && bytes[1] == kUtf16LeBom[1])
    return decode_utf16(bytes.substr(2), true);
  if (bytes[0] == kUtf16BeBom[0] && bytes[1] == kUtf16BeBom[1])
    return decode_utf16(bytes.substr(2), false);
  // Fault positions are counted from after the mark.
  if (bytes.starts_with(kUtf8Bom)) return decode_utf8(bytes.substr(kUtf8Bom.size()));
  return decode_utf8(bytes);
}

}  // namespace lorvo::utils::encoding
