#include "platform/linux/level_bars_painting.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace lorvo::platform::linux {
namespace {

void rounded_rect(cairo_t* cr, double x, double y, double width, double height, double radius) {
  if (!(width > 0) || !(height > 0)) return;
  const double r = std::clamp(radius, 0.0, std::min(width, height) / 2);
  constexpr double kQuarter = 1.5707963267948966;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - r, y + r, r, -kQuarter, 0);
  cairo_arc(cr, x + width - r, y + height - r, r, 0, kQuarter);
  cairo_arc(cr, x + r, y + height - r, r, kQuarter, 2 * kQuarter);
  cairo_arc(cr, x + r, y + r, r, 2 * kQuarter, 3 * kQuarter);
  cairo_close_path(cr);
}

}  // namespace

void paint_level_bars(cairo_t* cr, const overlay::LevelBarsPicture& picture) {
  if (picture.bars.empty() || !(picture.opacity > 0)) return;
  cairo_save(cr);
  const auto& clip = picture.clip;
  rounded_rect(cr, clip.x, clip.y, clip.width, clip.height, clip.radius);
  cairo_clip(cr);
  if (!picture.covers.empty()) {
    // Everything but the covers: the clip's box with each cover as a hole.
    cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
    for (const auto& cover : picture.covers)
      rounded_rect(cr, cover.x, cover.y, cover.width, cover.height, cover.radius);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  }
  const double red = picture.color.r / 255.0, green = picture.color.g / 255.0,
               blue = picture.color.b / 255.0;
  const double opacity = std::min(1.0, picture.opacity);
  // The bars never overlap, so each bar's alpha times the opacity is the
  // same as the row faded as one.
  for (const auto& bar : picture.bars) {
    cairo_set_source_rgba(cr, red, green, blue, bar.alpha * opacity);
    rounded_rect(cr, picture.x + bar.x, picture.y + bar.y, bar.width, bar.height, bar.radius);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace lorvo::platform::linux
