#include "platform/linux/level_bars_painting.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

bool inside_rounded(const overlay::RoundedRect& shape, double x, double y) {
  const double r = std::clamp(shape.radius, 0.0, std::min(shape.width, shape.height) / 2);
  const double near_x = std::clamp(x, shape.x + r, shape.x + shape.width - r);
  const double near_y = std::clamp(y, shape.y + r, shape.y + shape.height - r);
  return std::hypot(x - near_x, y - near_y) <= r;
}

// How far past a bar's outline its pixels may reach, in logical pixels: a
// whole pixel at a scale of one or more.
constexpr double kPixelReach = 1;

// Whether the clip and the covers leave every pixel of the bar whole: its
// box, grown by a pixel, lies within the clip (which is convex, so its four
// corners do) and clear of every cover's box. Such a bar needs no clip.
bool left_whole(const overlay::LevelBarsPicture& picture, const overlay::BarShape& bar) {
  const double left = picture.x + bar.x - kPixelReach, top = picture.y + bar.y - kPixelReach;
  const double right = picture.x + bar.x + bar.width + kPixelReach;
  const double bottom = picture.y + bar.y + bar.height + kPixelReach;
  for (double x : {left, right})
    for (double y : {top, bottom})
      if (!inside_rounded(picture.clip, x, y)) return false;
  for (const auto& cover : picture.covers) {
    const bool apart = right <= cover.x || cover.x + cover.width <= left || bottom <= cover.y ||
                       cover.y + cover.height <= top;
    if (!apart) return false;
  }
  return true;
}

// The colour of the row, each bar at its alpha times the picture's opacity:
// bands of a horizontal gradient that change only halfway across the gaps,
// so that every pixel of a bar, its anti-aliased rim included (a rim pixel's
// centre lies within half a pixel of its bar), takes the alpha a fill of the
// bar alone would give it. The row is then one fill: a fill per bar cost
// the clip's work once for every bar, twenty times a second.
cairo_pattern_t* row_source(const overlay::LevelBarsPicture& picture) {
  const double red = picture.color.r / 255.0, green = picture.color.g / 255.0,
               blue = picture.color.b / 255.0;
  const double opacity = std::min(1.0, picture.opacity);
  const auto& bars = picture.bars;
  const double left = bars.front().x, right = bars.back().x + bars.back().width;
  if (bars.size() == 1 || !(right > left))
    return cairo_pattern_create_rgba(red, green, blue, bars.front().alpha * opacity);
  cairo_pattern_t* row = cairo_pattern_create_linear(picture.x + left, 0, picture.x + right, 0);
  const auto stop = [&](double x, double alpha) {
    const double offset = std::clamp((x - left) / (right - left), 0.0, 1.0);
    cairo_pattern_add_color_stop_rgba(row, offset, red, green, blue, alpha * opacity);
  };
  stop(left, bars.front().alpha);
  for (size_t i = 0; i + 1 < bars.size(); ++i) {
    const double gap_middle = (bars[i].x + bars[i].width + bars[i + 1].x) / 2;
    stop(gap_middle, bars[i].alpha);
    stop(gap_middle, bars[i + 1].alpha);
  }
  stop(right, bars.back().alpha);
  return row;
}

}  // namespace

// The bars the clip leaves whole are filled without it: cut to a rounded
// clip, a fill cost cairo several times the fill itself, and while the user
// speaks every bar lies well inside the pill.
void paint_level_bars(cairo_t* cr, const overlay::LevelBarsPicture& picture) {
  if (picture.bars.empty() || !(picture.opacity > 0)) return;
  cairo_save(cr);
  cairo_pattern_t* source = row_source(picture);
  cairo_set_source(cr, source);
  cairo_pattern_destroy(source);
  std::vector<const overlay::BarShape*> cut;
  for (const auto& bar : picture.bars) {
    if (!left_whole(picture, bar)) {
      cut.push_back(&bar);
      continue;
    }
    rounded_rect(cr, picture.x + bar.x, picture.y + bar.y, bar.width, bar.height, bar.radius);
  }
  cairo_fill(cr);
  if (!cut.empty()) {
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
    for (const auto* bar : cut)
      rounded_rect(cr, picture.x + bar->x, picture.y + bar->y, bar->width, bar->height,
                   bar->radius);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace lorvo::platform::linux
