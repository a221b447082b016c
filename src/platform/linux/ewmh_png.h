// PNG encoding of RGBA images (application icons) with libpng's default
// settings, into memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lorvo::platform::png {

// `rgba` holds height rows of width * 4 bytes, top row first. None when the
// encoder fails.
std::optional<std::vector<uint8_t>> encode_rgba(int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace lorvo::platform::png
