// Turning a response body into text the way browsers and the web interface
// expect: the character set the response declares (UTF-8 when it declares
// none or one we do not know), every byte sequence that is not valid in it
// replaced by U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace lorvo::system::http {

// The charset parameter of a Content-Type value, lower-cased; empty when absent.
std::string charset_of(std::string_view content_type);

// UTF-8 text of `bytes` in the named character set.
std::string decode_text(std::string_view bytes, std::string_view charset);

// `bytes` as UTF-8 with each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest prefix of UTF-8 `text` of at most `max_bytes` bytes that ends
// on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

}  // namespace lorvo::system::http
