// The X shape of an overlay. Without a compositing manager the X server does
// not blend a window's alpha channel: every pixel of an ARGB window shows as
// it is, the transparent ones black, so an overlay whose page draws a small
// card would stand on screen as a dark box. There the overlay's bounding
// shape (X Shape extension) is cut to the pixels its page painted. The same
// shape, left empty, keeps a mapped overlay invisible until its page has
// painted what it is shown for. GTK main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
typedef struct _cairo_surface cairo_surface_t;

namespace lorvo::platform::linux {

// A rectangle of whole device pixels.
struct ShapeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const ShapeRect&) const = default;
};

// Pixels at least this opaque (premultiplied alpha, 0-255) belong to the
// shape. Unblended, a pixel shows its premultiplied colour: a soft shadow or
// the faint rim of anti-aliasing would show as a dark fringe, while a pixel
// half opaque or more reads as part of the drawing.
inline constexpr uint8_t kShapeAlphaThreshold = 128;

// The opaque pixels of a cairo ARGB32 image (one native-endian 32-bit word
// per pixel, alpha in the top byte, `stride` bytes a row) as rectangles that
// do not overlap: the runs of each row, with rows of the same runs merged.
std::vector<ShapeRect> opaque_rectangles(const uint8_t* pixels, int width, int height, int stride);

// Which card a frame shows. An overlay page paints its card number over
// everything in the top-left corner of every frame: an opaque square of
// kCardMarkerSize CSS pixels whose red, green and blue carry the number's
// three low hexadecimal digits, each as 16 × digit + 8. The square never
// belongs to the window's shape, so it never shows. A frame delivered for
// an earlier card carries that card's number.
inline constexpr int kCardMarkerSize = 3;
inline constexpr uint32_t kCardMarkerModulus = 0x1000;

// The number in the marker of an ARGB32 image as above (none when the corner
// holds no marker), read from the middle of the square; `scale` device
// pixels make one CSS pixel.
std::optional<uint32_t> read_card_marker(const uint8_t* pixels, int width, int height, int stride,
                                         int scale = 1);

// The frame a web view shows now, that is the one its web process last
// delivered: its opaque pixels but the marker's square, in the device
// pixels of the view's window, and its card number.
struct PaintedFrame {
  std::vector<ShapeRect> shape;
  std::optional<uint32_t> card;
  std::shared_ptr<cairo_surface_t> image;  // the frame itself; none for an empty view
};
PaintedFrame painted_frame(GtkWidget* web_view);

// Puts the frame on the window's pixels at once. The X server keeps no
// pixels of a window where its shape hides it, and GTK paints the area a
// grown shape opens only at the view's next frame, which for a card that
// does not move may never come; painted here, the area shows the frame from
// its first moment.
void paint_frame(GdkWindow* window, const PaintedFrame& frame);

// The whole of a window of that size (device pixels) but the marker's
// corner; `scale` device pixels make one CSS pixel.
std::vector<ShapeRect> all_but_marker(int width, int height, int scale = 1);

// Sets the X bounding shape of a realized window, in device pixels: the
// rectangles (none of them: nothing shows and nothing takes the pointer),
// or with `rects` null no shape at all, the whole window. The shape is set
// on the X window behind GDK's back, on purpose: GDK would clip its own
// drawing to it, and a web view that is never drawn stops rendering (its
// web process draws the next frame only once the last one was shown), so a
// concealed page could never paint the card it is about to reveal.
void set_bounding_shape(GdkWindow* window, const std::vector<ShapeRect>* rects);

// The background the X server fills a realized window's newly visible
// area with before the window paints it: `frame` (so an area that shows
// only once the window manager has followed a grown shape with its frame
// comes up as the card, not black), or with none no background at all
// (the screen keeps what it showed there).
void set_background_frame(GdkWindow* window, const PaintedFrame* frame);

}  // namespace lorvo::platform::linux
