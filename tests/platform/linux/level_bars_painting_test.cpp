// The level bars painted with cairo into an image: each bar in its colour
// at its alpha times the picture's opacity, over what lay beneath, and
// nothing outside the clip.
#include "platform/linux/level_bars_painting.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "domain/level_bars.h"

namespace lorvo::platform::linux {
namespace {

struct Canvas {
  explicit Canvas(int width = 40, int height = 20)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
        cr(cairo_create(surface)) {}
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // Alpha, red, green, blue of a pixel, premultiplied as cairo keeps them.
  uint32_t at(int x, int y) {
    cairo_surface_flush(surface);
    const auto* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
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

// Each bar filled on its own through the clip and the covers, at its alpha
// times the opacity: what the row must look like.
void paint_bar_by_bar(cairo_t* cr, const overlay::LevelBarsPicture& p) {
  const auto rounded = [cr](overlay::RoundedRect r) {
    r.radius = std::min(r.radius, std::min(r.width, r.height) / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.width - r.radius, r.y + r.radius, r.radius, -M_PI / 2, 0);
    cairo_arc(cr, r.x + r.width - r.radius, r.y + r.height - r.radius, r.radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + r.radius, r.y + r.height - r.radius, r.radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + r.radius, r.y + r.radius, r.radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  };
  cairo_save(cr);
  rounded(p.clip);
  cairo_clip(cr);
  if (!p.covers.empty()) {
    cairo_rectangle(cr, p.clip.x, p.clip.y, p.clip.width, p.clip.height);
    for (const auto& cover : p.covers) rounded(cover);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  for (const auto& bar : p.bars) {
    cairo_set_source_rgba(cr, p.color.r / 255.0, p.color.g / 255.0, p.color.b / 255.0,
                          bar.alpha * p.opacity);
    overlay::RoundedRect shape = bar;
    shape.x += p.x;
    shape.y += p.y;
    rounded(shape);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

constexpr int kRowWidth = 80;
constexpr int kRowHeight = 30;

// The row as the pill paints it: bars of every height at off-pixel places,
// fading in from the left, some reaching past the clip's rounded end.
overlay::LevelBarsPicture row(double opacity, std::vector<overlay::RoundedRect> covers) {
  overlay::LevelBarsPicture p;
  p.x = 4.3;
  p.y = 3;
  p.clip = {2, 2, 76, 26, 13};
  p.covers = std::move(covers);
  p.opacity = opacity;
  p.color = {0xfa, 0x4d, 0x6a};
  const std::vector<double> scales = {0.08, 1,   0.5, 0.9,  0.08, 0.3, 0.7,
                                      1,    0.2, 0.6, 0.95, 0.4,  1,   0.08};
  p.bars = overlay::bar_shapes(scales, 70, 24, 1);
  return p;
}

// Painted onto a window, the bars land at any place within a pixel, at the
// window's scale, shifted by where the view lies: every way must look as a
// fill of each bar through the clip would.
TEST(LevelBarsPainting, the_row_looks_as_each_bar_filled_on_its_own_at_any_scale_and_place) {
  struct Case {
    std::string name;
    overlay::LevelBarsPicture picture;
    int scale = 1;
    double shift_x = 0;  // of the context's user space, in its units
    double shift_y = 0;
  };
  const std::vector<Case> cases = {
      {"inside the clip", row(1, {})},
      {"faded", row(0.45, {})},
      {"under a cover", row(1, {{40.5, 0, 14, 12, 7}})},
      {"faded under two covers", row(0.7, {{10, 20, 9, 9, 4.5}, {60, 0, 20, 30, 3}})},
      {"at twice the pixels", row(1, {}), 2},
      {"shifted within a pixel", row(0.8, {}), 1, 0.6, 0.25},
      {"at twice the pixels, shifted, under a cover", row(1, {{40.5, 0, 14, 12, 7}}), 2, 1.3, 0.5},
  };
  for (const auto& c : cases) {
    Canvas painted(kRowWidth * c.scale, kRowHeight * c.scale);
    Canvas reference(kRowWidth * c.scale, kRowHeight * c.scale);
    for (auto* canvas : {&painted, &reference}) {
      // The pill's face beneath, as the page draws it.
      cairo_set_source_rgba(canvas->cr, 0.08, 0.08, 0.08, 0.92);
      cairo_paint(canvas->cr);
      cairo_scale(canvas->cr, c.scale, c.scale);
      cairo_translate(canvas->cr, c.shift_x, c.shift_y);
    }
    paint_level_bars(painted.cr, c.picture);
    paint_bar_by_bar(reference.cr, c.picture);
    int bar_pixels = 0;
    for (int y = 0; y < kRowHeight * c.scale; ++y)
      for (int x = 0; x < kRowWidth * c.scale; ++x) {
        const uint32_t got = painted.at(x, y), want = reference.at(x, y);
        if (want != reference.at(0, 0)) ++bar_pixels;
        for (int shift = 0; shift < 32; shift += 8)
          ASSERT_LE(std::abs(static_cast<int>((got >> shift) & 0xff) -
                             static_cast<int>((want >> shift) & 0xff)),
                    1)
              << c.name << ": pixel " << x << "," << y << std::hex << " is " << got << ", not "
              << want;
      }
    EXPECT_GT(bar_pixels, 40 * c.scale * c.scale) << c.name << ": the case paints bars";
  }
}

}  // namespace
}  // namespace lorvo::platform::linux
