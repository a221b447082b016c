#include "platform/linux/level_bars_painting.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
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

// How user space of a context lies on its target's pixels when it is only
// scaled, the same both ways, and shifted: pixel = user * scale + shift.
struct PixelGrid {
  double scale = 1;
  double x = 0;
  double y = 0;
};

std::optional<PixelGrid> pixel_grid(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double scale_x = 1, scale_y = 1, shift_x = 0, shift_y = 0;
  cairo_surface_t* target = cairo_get_group_target(cr);
  cairo_surface_get_device_scale(target, &scale_x, &scale_y);
  cairo_surface_get_device_offset(target, &shift_x, &shift_y);
  if (m.xy != 0 || m.yx != 0 || m.xx != m.yy || !(m.xx > 0) || scale_x != scale_y) return {};
  return PixelGrid{m.xx * scale_x, m.x0 * scale_x + shift_x, m.y0 * scale_y + shift_y};
}

// The coverage of a bar, drawn once for each size and place within a pixel
// it takes and then stamped where it goes: filling a rounded bar, cairo
// flattens its four arcs and scan-converts them afresh each time, which for
// a row of bars twenty times a second was most of what the pill's window
// did while the user spoke. Stamped at whole pixels, the coverage is the
// one the fill would give, to the bit. Main thread only.
class BarStamps {
 public:
  // The stamp of a bar whose box starts `fraction_x`, `fraction_y` into a
  // pixel, at `scale` pixels a unit.
  cairo_surface_t* stamp(const overlay::BarShape& bar, double fraction_x, double fraction_y,
                         double scale) {
    const auto grain = [](double v) { return std::lround(v * 1024); };
    const Key key{grain(fraction_x),         grain(fraction_y),         grain(bar.width * scale),
                  grain(bar.height * scale), grain(bar.radius * scale), grain(scale)};
    if (auto it = stamps_.find(key); it != stamps_.end()) return it->second.get();
    // A row has a few dozen sizes; a new place or scale starts afresh.
    if (stamps_.size() >= kMaxStamps) stamps_.clear();
    const int width = static_cast<int>(std::ceil(fraction_x + bar.width * scale));
    const int height = static_cast<int>(std::ceil(fraction_y + bar.height * scale));
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* cr = cairo_create(mask);
    rounded_rect(cr, fraction_x, fraction_y, bar.width * scale, bar.height * scale,
                 bar.radius * scale);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_set_device_scale(mask, scale, scale);
    auto& kept = stamps_[key];
    kept.reset(mask, cairo_surface_destroy);
    return mask;
  }

 private:
  static constexpr size_t kMaxStamps = 256;
  using Key = std::array<long, 6>;
  std::map<Key, std::shared_ptr<cairo_surface_t>> stamps_;
};

void stamp_bar(cairo_t* cr, const PixelGrid& grid, double x, double y,
               const overlay::BarShape& bar) {
  static BarStamps stamps;
  const double pixel_x = x * grid.scale + grid.x, pixel_y = y * grid.scale + grid.y;
  const double whole_x = std::floor(pixel_x), whole_y = std::floor(pixel_y);
  cairo_surface_t* mask = stamps.stamp(bar, pixel_x - whole_x, pixel_y - whole_y, grid.scale);
  cairo_mask_surface(cr, mask, (whole_x - grid.x) / grid.scale, (whole_y - grid.y) / grid.scale);
}

void set_bar_colour(cairo_t* cr, const overlay::LevelBarsPicture& picture,
                    const overlay::BarShape& bar) {
  cairo_set_source_rgba(cr, picture.color.r / 255.0, picture.color.g / 255.0,
                        picture.color.b / 255.0, bar.alpha * std::min(1.0, picture.opacity));
}

}  // namespace

// The bars the clip leaves whole are stamped without it; the few it cuts
// (at the pill's rounded ends, under a button) are filled through it.
void paint_level_bars(cairo_t* cr, const overlay::LevelBarsPicture& picture) {
  if (picture.bars.empty() || !(picture.opacity > 0)) return;
  cairo_save(cr);
  const std::optional<PixelGrid> grid = pixel_grid(cr);
  std::vector<const overlay::BarShape*> cut;
  for (const auto& bar : picture.bars) {
    if (!(bar.width > 0) || !(bar.height > 0)) continue;
    if (!left_whole(picture, bar)) {
      cut.push_back(&bar);
      continue;
    }
    set_bar_colour(cr, picture, bar);
    if (grid) {
      stamp_bar(cr, *grid, picture.x + bar.x, picture.y + bar.y, bar);
      continue;
    }
    rounded_rect(cr, picture.x + bar.x, picture.y + bar.y, bar.width, bar.height, bar.radius);
    cairo_fill(cr);
  }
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
    for (const auto* bar : cut) {
      set_bar_colour(cr, picture, *bar);
      rounded_rect(cr, picture.x + bar->x, picture.y + bar->y, bar->width, bar->height,
                   bar->radius);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

}  // namespace lorvo::platform::linux
