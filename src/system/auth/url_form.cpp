/*
 * Converts text between its plain form and the encodings used in URLs. Form pairs are joined and
 * escaped by form_encode and split and unescaped by form_decode, both working through a helper for
 * single components. parse_callback_target separates and normalises a path but leaves its query
 * encoded, ready for form_decode. The Base64 functions work on raw bytes and share no state with
 * the rest.
 */
#include "system/auth/url_form.h"

#include <fmt/format.h>

#include <cstdint>

#include "system/http/response_text.h"

namespace lorvo::system::auth {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "~" is not in this set and becomes "%7E", unlike in general URL percent-encoding.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The length test above keeps both digits inside
      // the text, so a cut-off "%4" at the end is copied unchanged.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // UTF-8 is checked only once all escapes are undone, because one character can span several of
  // them, as in "%C3%A9".
  return http::utf8_lossy(out);
}

}  // namespace

std::string form_encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  // The bytes must be unsigned: with a signed char, values from 0x80 up would shift to a negative
  // index into kHex.
  for (unsigned char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode_component(name);
    out.push_back('=');
    out += form_encode_component(value);
  }
  return out;
}

// Splits before decoding, so an escaped "%26" or "%3D" stays part of its value. "a=1&&b=2=3" gives
// a with "1" and b with "2=3"; order and repeated names are kept.
FormPairs form_decode(std::string_view query) {
  FormPairs out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view segment = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (segment.empty()) continue;
    size_t eq = segment.find('=');
    std::string_view name = segment.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : segment.substr(eq + 1);
    out.emplace_back(decode_component(name), decode_component(value));
  }
  return out;
}

Result<CallbackTarget> parse_callback_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return fail("request target is not an absolute path");
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7f || c == '\\') return fail("request target holds an invalid character");
  size_t cut = target.find_first_of("?#");
  std::string_view raw_path = target.substr(0, cut);
  CallbackTarget out;
  if (cut != std::string_view::npos && target[cut] == '?') {
    std::string_view rest = target.substr(cut + 1);
    out.query = std::string(rest.substr(0, rest.find('#')));
  }
  // Resolve dot segments (also their percent-encoded forms, as browsers do).
  std::vector<std::string> segments;
  std::string_view rest = raw_path.substr(1);
  bool trailing = false;
  while (true) {
    size_t slash = rest.find('/');
    std::string segment(rest.substr(0, slash));
    bool last = slash == std::string_view::npos;
    std::string lowered;
    for (char c : segment) lowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    // Only escaped dots are recognised here; other escapes stay encoded in the resulting path.
    if (lowered == "." || lowered == "%2e") {
      trailing = last;
    } else if (lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
      // A ".." at the root has nothing to remove and is ignored, so the path cannot climb above
      // "/".
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else {
      segments.push_back(std::move(segment));
      trailing = false;
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  // "/a/./b/../c" leaves the segments a and c, giving "/a/c". A dot segment at the end keeps its
  // slash, so "/a/b/.." gives "/a/". "/callback/" ends in an empty segment and thus stays distinct
  // from "/callback".
  for (const auto& segment : segments) out.path += "/" + segment;
  if (trailing || out.path.empty()) out.path += "/";
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // This is the length rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
    out.push_back(kB64[v & 63]);
  }
  size_t left = bytes.size() - i;
  // One leftover byte needs two characters and two need three; the unused low bits are zero and no
  // padding is written.
  if (left == 1) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
  } else if (left == 2) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out.push_back(kB64[v >> 18]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(kB64[(v >> 6) & 63]);
  }
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries 6 bits, too few for a byte, so no valid encoding has this
  // length.
  if (text.size() % 4 == 1) return fail("invalid Base64 length");
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return fail(fmt::format("invalid Base64 character at offset {}", i));
    // Collects 6 bits per character and releases a byte once 8 are present. For "QQ" both values
    // are 16: 16 * 64 + 16 = 1040 with 12 bits held, and 1040 >> 4 is 65, the letter A. The 4 bits
    // left at the end are dropped.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace lorvo::system::auth
