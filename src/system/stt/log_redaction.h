// What a speech-to-text error body may show in the log: at most a few
// kilobytes, cut on a character boundary, with API keys and bearer tokens
// replaced, since services echo the key they were given in some errors.
#pragma once

#include <string>
#include <string_view>

namespace lorvo::system::stt {

inline constexpr size_t kLoggedBodyLimit = 2048;

// Replaces `api_key` (when at least 8 bytes long) and anything shaped like a
// provider key ("gsk_...", "sk-...") or a bearer token with "[REDACTED]".
std::string redact_keys(std::string_view text, std::string_view api_key);

// redact_keys, then at most kLoggedBodyLimit bytes, followed by
// "… (N bytes)" when it was cut.
std::string loggable_body(std::string_view body, std::string_view api_key);

}  // namespace lorvo::system::stt
