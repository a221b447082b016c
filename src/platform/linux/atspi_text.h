// Text helpers of the accessibility reads: AT-SPI counts characters (code
// points) while the web interface counts UTF-16 code units, and the text
// rules trim Unicode white space and measure parts in UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvo::platform::atspi {

// UTF-16 code units taken by the first `code_points` characters of `utf8`
// (all of it when shorter). A malformed byte counts as one character of one
// unit.
size_t utf16_units_before(std::string_view utf8, size_t code_points);
// Characters (code points) in `utf8`, counted the same way.
size_t code_point_count(std::string_view utf8);
// `text` without leading and trailing Unicode white space.
std::string trim_unicode(std::string_view text);

}  // namespace lorvo::platform::atspi
