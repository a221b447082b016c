// Text helpers of the accessibility reads and writes. Offsets on the bus are
// in the target toolkit's own units: GTK counts characters (code points), Qt
// and LibreOffice count UTF-16 code units, and the web interface counts
// UTF-16 code units too. The length of an inserted text is bytes for GTK and
// LibreOffice and UTF-16 units for Qt. The text rules trim Unicode white
// space and measure parts in UTF-8 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvo::platform::atspi {

// UTF-16 code units taken by the first `code_points` characters of `utf8`
// (all of it when shorter). A malformed byte counts as one character of one
// unit.
size_t utf16_units_before(std::string_view utf8, size_t code_points);
// Characters (code points) in `utf8`, counted the same way.
size_t code_point_count(std::string_view utf8);
// UTF-16 code units in `utf8`.
size_t utf16_length(std::string_view utf8);

// What a toolkit's text offsets count.
enum class OffsetUnit { kCodePoints, kUtf16 };

// `utf8`'s length in `unit`.
size_t length_in(std::string_view utf8, OffsetUnit unit);
// The byte offset of the position `offset` (in `unit`) of `utf8`; the end
// when `offset` lies beyond it.
size_t byte_offset_of(std::string_view utf8, size_t offset, OffsetUnit unit);
// The unit a field counts in, told by its text and the character count it
// reports: none when the two units agree on the text (it holds no character
// beyond U+FFFF) or when the count fits neither.
std::optional<OffsetUnit> offset_unit_of(std::string_view text, int64_t count);

// The length argument of an insertion for the toolkit named `toolkit` (the
// application's ToolkitName): UTF-16 units for Qt, which otherwise reads
// past the text's end, bytes for the others.
int32_t insertion_length(std::string_view text, std::string_view toolkit);

// `text` without leading and trailing Unicode white space.
std::string trim_unicode(std::string_view text);

}  // namespace lorvo::platform::atspi
