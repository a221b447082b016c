#include "system/agent_api/request_head.h"

#include <openssl/crypto.h>

#include "utils/encoding.h"
#include "utils/json_bounds.h"

namespace lorvo::system::agent_api {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// An unsigned decimal with an optional leading '+'; anything else is 0.
uint64_t parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

bool token_matches(std::string_view value, const std::string& token) {
  constexpr std::string_view kScheme = "Bearer ";
  if (value.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view given = value.substr(kScheme.size());
  if (given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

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
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return HeaderLineCheck::kHeader;
  std::string name(trim(text.substr(0, colon)));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view value = trim(text.substr(colon + 1));
  if (name == "authorization") fields.authorised = token_matches(value, token);
  if (name == "content-length") fields.content_length = parse_content_length(value);
  return HeaderLineCheck::kHeader;
}

std::optional<std::string> body_fault(std::string_view body, uint64_t max_bytes) {
  if (!utils::encoding::is_valid_utf8(body)) return std::string("body is not UTF-8");
  // The page parses the body; one nested past the shared bound is refused
  // with the page's own answer to a body it cannot read.
  if (utils::json_bounds::fault(body, {utils::json_bounds::kMaxDepth, max_bytes}))
    return std::string("body must be a JSON object");
  return std::nullopt;
}

}  // namespace lorvo::system::agent_api
