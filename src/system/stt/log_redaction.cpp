/*
 * Cleans and shortens response text for the log. Redaction first swaps out the exact key, then the
 * key-like runs that follow known prefixes. The size limit is applied to the redacted text, so
 * both the cut and the reported size refer to that.
 */
#include "system/stt/log_redaction.h"

#include <fmt/format.h>

#include "system/http/response_text.h"

namespace lorvo::system::stt {
namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr size_t kMinKeyLength = 8;

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

void replace_all(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  // The search resumes after the inserted marker; otherwise a key such as "REDACTED" would match
  // inside it forever.
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + kRedacted.size()))
    text.replace(at, needle.size(), kRedacted);
}

// Replaces the run of key characters after each `prefix` when it is long
// enough to be a secret; the prefix itself stays so the log still says what
// kind of value was there.
void redact_after(std::string& text, std::string_view prefix, size_t min_length) {
  size_t at = 0;
  while ((at = text.find(prefix, at)) != std::string::npos) {
    size_t start = at + prefix.size();
    size_t end = start;
    while (end < text.size() && key_char(text[end])) ++end;
    if (end - start >= min_length && text.compare(start, kRedacted.size(), kRedacted) != 0) {
      text.replace(start, end - start, kRedacted);
      end = start + kRedacted.size();
    }
    at = end;
  }
}

}  // namespace

std::string redact_keys(std::string_view text, std::string_view api_key) {
  std::string out(text);
  // A shorter key is not searched for, since it could match ordinary text throughout the body.
  if (api_key.size() >= kMinKeyLength) replace_all(out, api_key);
  // One character is enough here because the word before it already marks a token.
  redact_after(out, "Bearer ", 1);
  redact_after(out, "gsk_", kMinKeyLength);
  redact_after(out, "sk-", kMinKeyLength);
  return out;
}

std::string loggable_body(std::string_view body, std::string_view api_key) {
  // Redacting must come before cutting, or a key split at the limit could leave an unrecognised
  // fragment.
  std::string redacted = redact_keys(body, api_key);
  if (redacted.size() <= kLoggedBodyLimit) return redacted;
  auto head = http::utf8_prefix(redacted, kLoggedBodyLimit);
  return fmt::format("{}… ({} bytes)", head, redacted.size());
}

}  // namespace lorvo::system::stt
