// The overlay's shape from a frame's pixels and the card number read from
// its corner, on small images drawn by hand in cairo's ARGB32 layout.
#include "platform/linux/overlay_shape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace lorvo::platform::linux {
namespace {

// An image of `rows`, one character a pixel: '#' opaque, '+' just opaque
// enough, '-' just too faint, '.' clear.
struct Image {
  explicit Image(const std::vector<std::string>& rows)
      : width(static_cast<int>(rows[0].size())),
        height(static_cast<int>(rows.size())),
        stride(width * 4 + 8),
        pixels(static_cast<size_t>(stride) * height) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const char c = rows[y][x];
        const uint32_t alpha = c == '#'   ? 255
                               : c == '+' ? kShapeAlphaThreshold
                               : c == '-' ? kShapeAlphaThreshold - 1
                                          : 0;
        set(x, y, alpha << 24);
      }
  }
  void set(int x, int y, uint32_t pixel) {
    std::memcpy(&pixels[static_cast<size_t>(y) * stride + x * 4], &pixel, sizeof pixel);
  }
  std::vector<ShapeRect> shape() const {
    return opaque_rectangles(pixels.data(), width, height, stride);
  }

  int width, height, stride;
  std::vector<uint8_t> pixels;
};

TEST(OverlayShape, keeps_the_opaque_pixels_and_merges_rows_of_the_same_runs) {
  Image card({
      "..####..",
      ".######.",
      "########",
      "########",
      "##-..+##",
      "........",
  });
  EXPECT_EQ(card.shape(),
            (std::vector<ShapeRect>{
                {2, 0, 4, 1}, {1, 1, 6, 1}, {0, 2, 8, 2}, {0, 4, 2, 1}, {5, 4, 3, 1}}));
}

TEST(OverlayShape, a_clear_or_faint_frame_has_no_shape) {
  EXPECT_TRUE(Image({"....", "-.-."}).shape().empty());
}

// The marker pixel as the page paints it: 16 x digit + 8 per channel.
uint32_t marker_pixel(uint32_t number) {
  auto channel = [&](int shift) { return ((number >> shift) & 0xF) * 16 + 8; };
  return 0xFFu << 24 | channel(8) << 16 | channel(4) << 8 | channel(0);
}

TEST(OverlayShape, reads_the_card_number_from_the_middle_of_the_corner_marker) {
  for (uint32_t number : {0x000u, 0x7a3u, 0xfffu, 0x12345u}) {
    Image frame({"......", "......", "......", "......", "......", "......"});
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) frame.set(x, y, marker_pixel(number));
    EXPECT_EQ(read_card_marker(frame.pixels.data(), frame.width, frame.height, frame.stride),
              number % kCardMarkerModulus)
        << number;
  }
  Image doubled({"......", "......", "......", "......", "......", "......"});
  doubled.set(3, 3, marker_pixel(0x5c1));  // the middle at two device pixels a point
  EXPECT_EQ(read_card_marker(doubled.pixels.data(), 6, 6, doubled.stride, 2), 0x5c1u);
  EXPECT_EQ(read_card_marker(doubled.pixels.data(), 6, 6, doubled.stride), std::nullopt)
      << "a clear corner holds no number";
}

TEST(OverlayShape, a_composited_overlay_shows_all_but_the_marker_corner) {
  EXPECT_EQ(all_but_marker(380, 164), (std::vector<ShapeRect>{{3, 0, 377, 3}, {0, 3, 380, 161}}));
  EXPECT_EQ(all_but_marker(760, 328, 2),
            (std::vector<ShapeRect>{{6, 0, 754, 6}, {0, 6, 760, 322}}));
}

}  // namespace
}  // namespace lorvo::platform::linux
