/*
 * Turns response bytes into UTF-8 text: charset_of pulls a label out of a Content-Type value, and
 * decode_text picks a decoder by that label. Labels of the windows-1252 family go through a lookup
 * table; anything else, an empty label included, is read as UTF-8 with repairs. The functions
 * share no state, and utf8_prefix can shorten the result without splitting a character.
 */
#include "system/http/response_text.h"

#include <cstdint>

#include "utils/encoding.h"

namespace lorvo::system::http {
namespace {

using utils::encoding::append_utf8;

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// windows-1252 for 0x80..0x9F (the labels iso-8859-1, latin1 and us-ascii
// name this encoding on the web); 0 marks the five undefined bytes, which
// map to the C1 control of the same value.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    uint32_t cp = b;
    // Byte 0x80 becomes U+20AC, while 0x81 has a zero entry and stays U+0081; from 0xA0 up, byte
    // and code point agree.
    if (b >= 0x80 && b < 0xA0 && kWindows1252High[b - 0x80] != 0) cp = kWindows1252High[b - 0x80];
    append_utf8(out, cp);
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  // Splits at each semicolon, even one inside quotes; the first charset parameter wins.
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return lower(value);
    }
    // next counts from the start of rest, so pos + 1 turns it back into an index of content_type.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t need = 0;
    // Bounds for the second byte only: they shut out overlong forms (E0 80), surrogates (ED A0)
    // and values above U+10FFFF (F4 90).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // The maximal subpart: stop at the first byte that cannot continue.
    size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      unsigned char c = at(i + k);
      unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
      if (c < low || c > high) break;
    }
    if (k == need + 1) {
      out.append(bytes.substr(i, k));
      i += k;
    } else {
      // k counts the lead and the continuation bytes accepted, so the offending byte is examined
      // again: E2 82 41 gives one U+FFFD, then A.
      out += kReplacement;
      i += k;
    }
  }
  return out;
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
  std::string name = lower(charset);
  if (name == "iso-8859-1" || name == "latin1" || name == "us-ascii" || name == "windows-1252" ||
      name == "cp1252" || name == "iso8859-1" || name == "ascii" || name == "l1")
    return windows_1252(bytes);
  return utf8_lossy(bytes);
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out; if it is a continuation byte, the cut would split a
  // character. For 61 E2 82 AC and a limit of 3, end drops to 1 and only 61 remains.
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace lorvo::system::http
