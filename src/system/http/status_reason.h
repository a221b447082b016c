// The standard reason phrase of an HTTP status code, for error texts such as
// "HTTP 401 Unauthorized".
#pragma once

#include <string>
#include <string_view>

namespace lorvo::system::http {

// The IANA reason phrase, or empty for a code without one.
std::string_view reason_phrase(long status);

// "401 Unauthorized"; a code without a phrase gives "599 <unknown status code>".
std::string status_text(long status);

}  // namespace lorvo::system::http
