/*
 * Draws a web view into memory and turns the result into what the X server needs: an outline made
 * of rectangles and the pixels to show inside it. painted_frame makes the picture, reads the
 * number coded in the marker at its top left corner, clears that marker and scans the alpha for
 * the outline. set_bounding_shape, paint_frame and set_background_frame then hand outline or
 * pixels to the window. Sizes and rectangles are in device pixels, logical ones times the scale
 * factor.
 */
#include "platform/linux/overlay_shape.h"

#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its status type with a macro.
#undef Status

#include <algorithm>
#include <cstring>
#include <utility>

namespace lorvo::platform::linux {
namespace {

using Runs = std::vector<std::pair<int, int>>;  // [begin, end) of each opaque run

void row_runs(const uint8_t* row, int width, Runs& out) {
  out.clear();
  // A cairo ARGB32 pixel is one native-endian word, so alpha is its top byte on either byte order.
  const auto alpha = [row](int x) {
    uint32_t pixel;
    std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, sizeof pixel);
    return static_cast<uint8_t>(pixel >> 24);
  };
  int x = 0;
  while (x < width) {
    while (x < width && alpha(x) < kShapeAlphaThreshold) ++x;
    const int begin = x;
    while (x < width && alpha(x) >= kShapeAlphaThreshold) ++x;
    // A row that ends in clear pixels leaves begin at width, which must not become an empty run.
    if (x > begin) out.emplace_back(begin, x);
  }
}

// Makes the marker's square clear, so it is no part of the shape.
void clear_marker(uint8_t* pixels, int width, int height, int stride, int scale) {
  const int size = kCardMarkerSize * scale;
  for (int y = 0; y < std::min(size, height); ++y)
    std::memset(pixels + static_cast<size_t>(y) * stride, 0,
                static_cast<size_t>(std::min(size, width)) * 4);
}

}  // namespace

// Consecutive rows with equal runs share rectangles that grow downward. If rows 0 to 2 hold the
// run [2, 8) and row 3 holds [0, 10), the result is {2, 0, 6, 3} and {0, 3, 10, 1}. Clear rows add
// nothing.
std::vector<ShapeRect> opaque_rectangles(const uint8_t* pixels, int width, int height, int stride) {
  std::vector<ShapeRect> out;
  Runs previous, current;
  size_t band = 0;  // first rectangle of the rows that share `previous`
  for (int y = 0; y < height; ++y) {
    row_runs(pixels + static_cast<size_t>(y) * stride, width, current);
    if (y > 0 && current == previous) {
      for (size_t i = band; i < out.size(); ++i) ++out[i].height;
      continue;
    }
    band = out.size();
    for (const auto& [begin, end] : current) out.push_back({begin, y, end - begin, 1});
    // The old runs stay in `current` only until row_runs clears them for the next row.
    std::swap(previous, current);
  }
  return out;
}

// Samples the marker's middle pixel and packs the high four bits of red, green and blue into a
// number of at most 0xFFF. A view too small to hold that pixel, or a clear pixel, gives no number.
std::optional<uint32_t> read_card_marker(const uint8_t* pixels, int width, int height, int stride,
                                         int scale) {
  const int middle = kCardMarkerSize * scale / 2;
  if (width <= middle || height <= middle) return std::nullopt;
  uint32_t pixel;
  std::memcpy(&pixel, pixels + static_cast<size_t>(middle) * stride + middle * 4, sizeof pixel);
  const uint32_t alpha = pixel >> 24;
  if (alpha == 0) return std::nullopt;
  // Undoes cairo's premultiplied alpha with rounding: at alpha 128 a stored 64 becomes (16320 +
  // 64) / 128 = 128, digit 8. The cap at 255 keeps a digit within four bits.
  const auto digit = [&](int shift) {
    const uint32_t premultiplied = (pixel >> shift) & 0xFF;
    const uint32_t value = std::min<uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha);
    return value / 16;
  };
  return digit(16) << 8 | digit(8) << 4 | digit(0);
}

PaintedFrame painted_frame(GtkWidget* web_view) {
  GtkAllocation allocation{};
  gtk_widget_get_allocation(web_view, &allocation);
  if (allocation.width <= 0 || allocation.height <= 0) return {};
  // In the window's device pixels, which the X shape counts in.
  const int scale = gtk_widget_get_scale_factor(web_view);
  const int width = allocation.width * scale, height = allocation.height * scale;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_t* cr = cairo_create(image);
  gtk_widget_draw(web_view, cr);
  cairo_destroy(cr);
  // Drawing must be finished before the pixels are accessed directly.
  cairo_surface_flush(image);
  uint8_t* pixels = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  PaintedFrame frame;
  // The number has to be read before the marker is cleared, and the marker cleared before the
  // outline is taken.
  frame.card = read_card_marker(pixels, width, height, stride, scale);
  clear_marker(pixels, width, height, stride, scale);
  cairo_surface_mark_dirty(image);
  frame.shape = opaque_rectangles(pixels, width, height, stride);
  frame.image.reset(image, cairo_surface_destroy);
  // From the view's origin to the window's: at scale 2, a view at x = 10 moves a rectangle from 6
  // to 26.
  for (auto& r : frame.shape) {
    r.x += allocation.x * scale;
    r.y += allocation.y * scale;
  }
  return frame;
}

// The strip right of the marker, then everything below it; a window no larger than the marker
// gives an empty list.
std::vector<ShapeRect> all_but_marker(int width, int height, int scale) {
  const int m = kCardMarkerSize * scale;
  std::vector<ShapeRect> out;
  if (width > m) out.push_back({m, 0, width - m, std::min(m, height)});
  if (height > m) out.push_back({0, m, width, height - m});
  return out;
}

// Null removes the shape, making the window a full rectangle again, while an empty list leaves it
// no visible area.
void set_bounding_shape(GdkWindow* window, const std::vector<ShapeRect>* rects) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const ::Window xid = GDK_WINDOW_XID(window);
  if (!rects) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, 0, ShapeSet);
    return;
  }
  std::vector<XRectangle> list;
  list.reserve(rects->size());
  for (const auto& r : *rects)
    list.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                    static_cast<unsigned short>(r.width), static_cast<unsigned short>(r.height)});
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, list.data(),
                          static_cast<int>(list.size()), ShapeSet, Unsorted);
}

namespace {

// Paints `image` over the whole of an X drawable of the window's visual.
void paint_image(GdkWindow* window, Drawable target_id, cairo_surface_t* image) {
  const int scale = gdk_window_get_scale_factor(window);
  cairo_surface_t* target = cairo_xlib_surface_create(
      GDK_WINDOW_XDISPLAY(window), target_id, GDK_VISUAL_XVISUAL(gdk_window_get_visual(window)),
      gdk_window_get_width(window) * scale, gdk_window_get_height(window) * scale);
  cairo_surface_set_device_scale(target, scale, scale);
  cairo_t* cr = cairo_create(target);
  // SOURCE replaces the old pixels, alpha included, so nothing earlier shows through clear parts.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
}

}  // namespace

void paint_frame(GdkWindow* window, const PaintedFrame& frame) {
  if (!frame.image) return;
  paint_image(window, GDK_WINDOW_XID(window), frame.image.get());
  gdk_display_flush(gdk_window_get_display(window));
}

void set_background_frame(GdkWindow* window, const PaintedFrame* frame) {
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const ::Window xid = GDK_WINDOW_XID(window);
  if (!frame || !frame->image) {
    XSetWindowBackgroundPixmap(display, xid, None);
    return;
  }
  const int scale = gdk_window_get_scale_factor(window);
  Pixmap pixmap = XCreatePixmap(display, xid, gdk_window_get_width(window) * scale,
                                gdk_window_get_height(window) * scale,
                                gdk_visual_get_depth(gdk_window_get_visual(window)));
  // The pixmap is filled before it becomes the background, as the server may copy it at that
  // moment.
  paint_image(window, pixmap, frame->image.get());
  XSetWindowBackgroundPixmap(display, xid, pixmap);
  XFreePixmap(display, pixmap);  // the window keeps it while it is its background
}

}  // namespace lorvo::platform::linux
