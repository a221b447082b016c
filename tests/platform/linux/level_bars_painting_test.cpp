// The level bars painted with cairo into an image: each bar in its colour
// at its alpha times the picture's opacity, over what lay beneath, and
// nothing outside the clip.
#include "platform/linux/level_bars_painting.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace lorvo::platform::linux {
namespace {

struct Canvas {
  Canvas() : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 20)), cr(cairo_create(surface)) {}
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Alpha, red, green, blue of a pixel, premultiplied as cairo keeps them.
  uint32_t at(int x, int y) {
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

overlay::LevelBarsPicture picture() {
  overlay::LevelBarsPicture p;
  p.x = 10;
  p.y = 2;
  p.clip = {0, 0, 40, 20, 0};
  p.color = {0xff, 0x00, 0x00};
  p.bars = {{0, 0, 3, 16, 1.5, 1.0}, {5, 4, 3, 8, 1.5, 0.5}};
  return p;
}

TEST(LevelBarsPainting, each_bar_is_painted_at_its_alpha_and_the_rest_is_left_alone) {
  Canvas canvas;
  paint_level_bars(canvas.cr, picture());
  EXPECT_EQ(canvas.at(11, 10), 0xffff0000u) << "the middle of the opaque bar";
  const uint32_t half = canvas.at(16, 10);
  EXPECT_NEAR(static_cast<int>(half >> 24), 128, 1) << "the half-alpha bar";
  EXPECT_EQ(canvas.at(14, 10), 0u) << "the gap between the bars";
  EXPECT_EQ(canvas.at(16, 4), 0u) << "above the lower bar";
  EXPECT_EQ(canvas.at(2, 10), 0u) << "left of the picture";
}

TEST(LevelBarsPainting, the_clip_cuts_the_bars_and_the_opacity_fades_them_over_the_page) {
  Canvas canvas;
  // The page beneath: opaque black.
  cairo_set_source_rgb(canvas.cr, 0, 0, 0);
  cairo_paint(canvas.cr);
  auto p = picture();
  p.clip = {0, 8, 40, 12, 0};
  p.opacity = 0.5;
  paint_level_bars(canvas.cr, p);
  EXPECT_EQ(canvas.at(11, 4), 0xff000000u) << "above the clip the page stays";
  const uint32_t faded = canvas.at(11, 12);
  EXPECT_EQ(faded >> 24, 0xffu);
  EXPECT_NEAR(static_cast<int>((faded >> 16) & 0xff), 128, 1) << "half the bar's red over black";
}

TEST(LevelBarsPainting, a_cover_keeps_the_bars_out_of_what_the_page_draws_over_them) {
  Canvas canvas;
  auto p = picture();
  p.covers = {{10, 0, 3, 8, 0}};
  paint_level_bars(canvas.cr, p);
  EXPECT_EQ(canvas.at(11, 4), 0u) << "under the cover";
  EXPECT_EQ(canvas.at(11, 12), 0xffff0000u) << "below it the bar stays";
  EXPECT_NE(canvas.at(16, 10), 0u) << "the other bar stays";
}

TEST(LevelBarsPainting, a_transparent_picture_or_one_without_bars_paints_nothing) {
  Canvas canvas;
  auto clear = picture();
  clear.opacity = 0;
  paint_level_bars(canvas.cr, clear);
  auto empty = picture();
  empty.bars.clear();
  paint_level_bars(canvas.cr, empty);
  EXPECT_EQ(canvas.at(11, 10), 0u);
}

}  // namespace
}  // namespace lorvo::platform::linux
