// Application icons: the _NET_WM_ICON image closest to the size drawn,
// scaled to size x size and encoded as PNG (libpng, default settings) in
// standard Base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorvo::platform::icon {

inline constexpr int kIconSize = 128;

// `rgba` holds height rows of width * 4 bytes, top row first. None when the
// encoder fails.
std::optional<std::vector<uint8_t>> encode_png(int width, int height,
                                               const std::vector<uint8_t>& rgba);

std::string base64(const std::vector<uint8_t>& bytes);

// `data` is a _NET_WM_ICON property: images of width, height and width *
// height ARGB items (not premultiplied), one after another. The image used is
// the smallest one at least `size` pixels in both directions, else the
// largest. None when the property holds no complete image.
std::optional<std::string> png_base64_from_net_wm_icon(const std::vector<unsigned long>& data,
                                                       int size = kIconSize);

}  // namespace lorvo::platform::icon
