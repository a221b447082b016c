#include "platform/linux/level_bars_on_window.h"

#include <X11/Xutil.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type with a macro.
#undef Status

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/linux/level_bars_painting.h"

namespace lorvo::platform::linux {
namespace {

// The box of [x0, x1) x [y0, y1) in logical pixels, whole device pixels
// outward.
DeviceBox device_box(double x0, double y0, double x1, double y1, int scale) {
  const int left = static_cast<int>(std::floor(x0 * scale));
  const int top = static_cast<int>(std::floor(y0 * scale));
  const int right = static_cast<int>(std::ceil(x1 * scale));
  const int bottom = static_cast<int>(std::ceil(y1 * scale));
  return {left, top, right - left, bottom - top};
}

DeviceBox intersect(const DeviceBox& a, const DeviceBox& b) {
  const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// Grows the logical bounds [x0, x1) x [y0, y1) by the picture's bars.
void add_bars(const overlay::LevelBarsPicture& picture, double& x0, double& y0, double& x1,
              double& y1) {
  for (const auto& bar : picture.bars) {
    if (!(bar.width > 0) || !(bar.height > 0)) continue;
    x0 = std::min(x0, picture.x + bar.x);
    y0 = std::min(y0, picture.y + bar.y);
    x1 = std::max(x1, picture.x + bar.x + bar.width);
    y1 = std::max(y1, picture.y + bar.y + bar.height);
  }
}

using Surface = std::shared_ptr<cairo_surface_t>;

// An ARGB image of the box, in whose user space the view's logical pixels
// lie where they lie in the view.
Surface image_of(const DeviceBox& box, int scale) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_surface_set_device_offset(image, -box.x, -box.y);
  return Surface(image, cairo_surface_destroy);
}

// Puts an ARGB image on the window's pixels at (x, y) as they are, in one
// request: through cairo, each step made the X server a shared-memory
// pixmap and two pictures to composite from and free again.
void put_image(GdkWindow* window, cairo_surface_t* image, int x, int y) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const ::Window xid = GDK_WINDOW_XID(window);
  XImage put{};
  put.width = cairo_image_surface_get_width(image);
  put.height = cairo_image_surface_get_height(image);
  put.format = ZPixmap;
  put.data = reinterpret_cast<char*>(cairo_image_surface_get_data(image));
  // Cairo keeps a pixel as one native-endian 32-bit word; Xlib swaps the
  // bytes for a server of the other order.
  constexpr bool kLittleEndian = std::endian::native == std::endian::little;
  put.byte_order = kLittleEndian ? LSBFirst : MSBFirst;
  put.bitmap_unit = 32;
  put.bitmap_bit_order = put.byte_order;
  put.bitmap_pad = 32;
  put.depth = gdk_visual_get_depth(gdk_window_get_visual(window));
  put.bytes_per_line = cairo_image_surface_get_stride(image);
  put.bits_per_pixel = 32;
  if (!XInitImage(&put)) return;
  GC gc = XCreateGC(display, xid, 0, nullptr);
  XPutImage(display, xid, gc, &put, 0, 0, x, y, static_cast<unsigned>(put.width),
            static_cast<unsigned>(put.height));
  XFreeGC(display, gc);
  XFlush(display);
}

}  // namespace

bool same_placement(const overlay::LevelBarsPicture& shown, const overlay::LevelBarsPicture& next) {
  return shown.x == next.x && shown.y == next.y && shown.clip == next.clip &&
         shown.covers == next.covers && shown.opacity == next.opacity;
}

DeviceBox clip_box(const overlay::LevelBarsPicture& picture, int scale, int view_width,
                   int view_height) {
  const auto& clip = picture.clip;
  return intersect(device_box(clip.x, clip.y, clip.x + clip.width, clip.y + clip.height, scale),
                   {0, 0, view_width, view_height});
}

DeviceBox changed_box(const overlay::LevelBarsPicture& shown, const overlay::LevelBarsPicture& next,
                      int scale, const DeviceBox& within) {
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  add_bars(shown, x0, y0, x1, y1);
  add_bars(next, x0, y0, x1, y1);
  if (!(x1 > x0) || !(y1 > y0)) return {};
  return intersect(device_box(x0, y0, x1, y1, scale), within);
}

// The view draws itself whole, as onto the window, its bars left out: drawn
// for a part of it only, WebKitGTK 2.50 leaves its frame out.
bool LevelBarsOnWindow::read_page(GtkWidget* web_view, const DeviceBox& view, int scale) {
  Surface image = image_of(view, scale);
  cairo_t* cr = cairo_create(image.get());
  reading_page_ = true;
  gtk_widget_draw(web_view, cr);
  reading_page_ = false;
  cairo_destroy(cr);
  cairo_surface_flush(image.get());
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return false;
  page_ = std::move(image);
  page_view_ = view;
  page_scale_ = scale;
  return true;
}

bool LevelBarsOnWindow::put_step(GtkWidget* window, GtkWidget* web_view,
                                 const overlay::LevelBarsPicture& shown,
                                 const overlay::LevelBarsPicture& next) {
  if (!same_placement(shown, next)) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return false;
  GtkAllocation view{};
  gtk_widget_get_allocation(web_view, &view);
  const int scale = gtk_widget_get_scale_factor(web_view);
  const DeviceBox whole{0, 0, view.width * scale, view.height * scale};
  const DeviceBox clip = clip_box(next, scale, whole.width, whole.height);
  if (clip.empty()) return false;
  if (!page_ || page_view_ != whole || page_scale_ != scale) {
    if (!read_page(web_view, whole, scale)) return false;
  }
  const DeviceBox changed = changed_box(shown, next, scale, clip);
  if (changed.empty()) return true;  // no bar before nor now: nothing moves

  // The page beneath, then the bars over it, as the window's drawing lays them.
  Surface step = image_of(changed, scale);
  cairo_t* cr = cairo_create(step.get());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, page_.get(), 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  paint_level_bars(cr, next);
  cairo_destroy(cr);
  cairo_surface_flush(step.get());

  // In the window's device pixels, where the view lies at its allocation.
  put_image(gdk_window, step.get(), view.x * scale + changed.x, view.y * scale + changed.y);
  return true;
}

}  // namespace lorvo::platform::linux
