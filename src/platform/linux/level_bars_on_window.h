// A step of an overlay's level bars put straight on its X window, outside
// GTK's drawing. Drawn by GTK, each step (about twenty a second while the
// user speaks) cost a whole frame of the window: the web view's frame copied
// into a fresh buffer on the X server, every bar rasterised there through the
// pill's rounded clip, and the buffer copied out onto the window. A step
// changes nothing but the bars, so here the page's pixels beneath them are
// read from the view once (again only after the page draws a new frame), the
// bars are painted over a copy of them on this side, and the box the bars
// moved in goes to the window as one image: the same pixels GTK would have
// put there. Placing the bars anew (a new box, clip, cover or fade) is left
// to GTK's drawing, which paints them over the page as before. GTK main
// thread only; X11 only.
#pragma once

#include <memory>

#include "domain/level_bars.h"
#include "platform/linux/overlay_shape.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_surface cairo_surface_t;

namespace lorvo::platform::linux {

// A box in device pixels of a web view.
using DeviceBox = ShapeRect;

// Whether `next` only moves the bars of `shown`: the same box, clip, covers
// and fade, so that the pixels outside the bars stay as the window has them.
bool same_placement(const overlay::LevelBarsPicture& shown, const overlay::LevelBarsPicture& next);

// The device pixels a picture's bars may cover: the box of its clip, whole
// pixels outward, within a view of `view_width` x `view_height` device pixels.
DeviceBox clip_box(const overlay::LevelBarsPicture& picture, int scale, int view_width,
                   int view_height);

// The device pixels that change from `shown` to `next` (of the same
// placement): the box of the bars of both, within `within`.
DeviceBox changed_box(const overlay::LevelBarsPicture& shown, const overlay::LevelBarsPicture& next,
                      int scale, const DeviceBox& within);

class LevelBarsOnWindow {
 public:
  // Puts `next` over the page on the realized X11 window `window` whose web
  // view is `web_view`, the window showing `shown` now. False when `next`
  // places the bars anew or the view has no pixels yet: the window must be
  // drawn by GTK.
  bool put_step(GtkWidget* window, GtkWidget* web_view, const overlay::LevelBarsPicture& shown,
                const overlay::LevelBarsPicture& next);
  // The page has drawn a new frame (or the window lost what it showed): the
  // pixels beneath the bars are read again at the next step.
  void forget_page() { page_.reset(); }
  // Whether the view is being drawn for its page's pixels alone, which a
  // painter of the bars over the view must then leave alone.
  bool reading_page() const { return reading_page_; }

 private:
  bool read_page(GtkWidget* web_view, const DeviceBox& view, int scale);

  std::shared_ptr<cairo_surface_t> page_;  // the view's page without the bars
  DeviceBox page_view_;
  int page_scale_ = 0;
  bool reading_page_ = false;
};

}  // namespace lorvo::platform::linux
