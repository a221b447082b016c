/*
 * Judges a request's text piece by piece and keeps no state of its own. The request line is
 * checked first; then each header line is folded into the caller's HeadFields, which gathers the
 * token's result and what is known of the body's length. Once the head is complete, the fault
 * functions turn those fields into a reason for refusal, or none. The body is checked last, as a
 * whole, for its encoding and its nesting.
 */
#include "system/agent_api/request_head.h"

#include <openssl/crypto.h>

#include "utils/encoding.h"
#include "utils/json_bounds.h"

namespace lorvo::system::agent_api {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Also strips the line end, so a header line of "\r\n" becomes empty and is recognised as the end
// of the head.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned decimal with an optional leading '+'; none for anything else.
std::optional<uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161, a next digit of 5
    // gives exactly UINT64_MAX and is accepted, while 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// A repeated header with the same value is accepted, but 5 followed by 6 is invalid. The invalid
// mark is never cleared, so a good value after a bad one does not rescue the request.
void note_content_length(std::string_view value, HeadFields& fields) {
  auto length = parse_content_length(value);
  if (!length || (fields.has_content_length && *length != fields.content_length)) {
    fields.content_length_invalid = true;
    return;
  }
  fields.has_content_length = true;
  fields.content_length = *length;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or none.
std::optional<unsigned> escaped_unit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

// True when a "\u" escape names half of a surrogate pair without the other
// half right after it. Outside strings a backslash is malformed JSON anyway,
// so the text is scanned as a whole.
bool has_unpaired_surrogate_escape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    auto unit = escaped_unit(text, i);
    if (!unit) {
      ++i;  // the escaped character, a backslash included
      continue;
    }
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return true;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      auto low = escaped_unit(text, i + 6);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return true;
      i += 6;
    }
    i += 5;
  }
  return false;
}

bool token_matches(std::string_view value, const std::string& token) {
  constexpr std::string_view kScheme = "Bearer ";
  if (value.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view given = value.substr(kScheme.size());
  // CRYPTO_memcmp needs both sides equally long. Its running time does not depend on where they
  // differ, so the reply's timing does not show how much of a guess was right.
  if (given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// The views point into `s` and are never empty, so callers may use front() on a word. Runs of
// white space count as one break, and a line end vanishes with them.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

RequestLineCheck check_request_line(std::string_view line) {
  if (!utils::encoding::is_valid_utf8(line)) return RequestLineCheck::kBad;
  auto parts = words(line);
  if (parts.empty()) return RequestLineCheck::kEmpty;
  if (parts.size() < 2 || parts.size() > 3) return RequestLineCheck::kBad;
  for (char c : parts[0])
    if (!is_token_char(c)) return RequestLineCheck::kBad;
  if (parts[1].front() != '/') return RequestLineCheck::kBad;
  // White space is already gone, so this catches the remaining control characters. The cast
  // matters where char is signed: bytes of non-ASCII UTF-8 text would be negative there and count
  // as below 0x21.
  for (char c : parts[1])
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return RequestLineCheck::kBad;
  if (parts.size() == 3 && !parts[2].starts_with("HTTP/")) return RequestLineCheck::kBad;
  return RequestLineCheck::kRequest;
}

HeaderLineCheck read_header_line(std::string_view line, const std::string& token,
                                 HeadFields& fields) {
  if (!utils::encoding::is_valid_utf8(line)) return HeaderLineCheck::kBad;
  std::string_view text = trim(line);
  if (text.empty()) return HeaderLineCheck::kEnd;
  // Splits at the first colon, so a value may contain more of them. The name is lowercased below
  // because HTTP header names ignore case.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return HeaderLineCheck::kHeader;
  std::string name(trim(text.substr(0, colon)));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view value = trim(text.substr(colon + 1));
  if (name == "authorization") {
    ++fields.authorization_headers;
    // A later header overwrites the result of an earlier one; the count lets `authorization_fault`
    // refuse such a request whatever the last one held.
    fields.authorised = token_matches(value, token);
  }
  if (name == "content-length") note_content_length(value, fields);
  if (name == "transfer-encoding") fields.transfer_encoding = true;
  return HeaderLineCheck::kHeader;
}

std::optional<std::string> authorization_fault(const HeadFields& fields) {
  // With two, which one a proxy or client library meant is a guess.
  if (fields.authorization_headers > 1) return std::string("more than one Authorization header");
  return std::nullopt;
}

std::optional<BodyFraming> framing_fault(const HeadFields& fields) {
  // Tested first, so a request with both a Transfer-Encoding and a bad Content-Length gets the
  // 411.
  if (fields.transfer_encoding)
    return BodyFraming{411, "send the body with a Content-Length, not a Transfer-Encoding"};
  if (fields.content_length_invalid) return BodyFraming{400, "invalid Content-Length"};
  return std::nullopt;
}

std::optional<std::string> body_fault(std::string_view body, uint64_t max_bytes) {
  if (!utils::encoding::is_valid_utf8(body) || has_unpaired_surrogate_escape(body))
    return std::string("body is not UTF-8");
  // The page parses the body; one nested past the shared bound is refused
  // with the page's own answer to a body it cannot read.
  if (utils::json_bounds::fault(body, {utils::json_bounds::kMaxDepth, max_bytes}))
    return std::string("body must be a JSON object");
  return std::nullopt;
}

}  // namespace lorvo::system::agent_api
