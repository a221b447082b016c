// Control of one of the application's own top-level windows, as commands and
// services see it. Every operation may be called from any thread: the work
// runs on the main thread and the caller waits for it (inline when already
// there). Errors come back as text.
#pragma once

#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::platform {

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Brings the window back from the tray or the taskbar: restores it, shows
  // it, raises it and gives it the keyboard focus.
  virtual Status surface() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual bool is_visible() const = 0;

  // Sets the window's icon from PNG bytes.
  virtual Status set_icon_png(std::string_view png) = 0;

  // Opens the web view's developer tools.
  virtual Status open_devtools() = 0;

  // Overlay behaviour. An overlay floats above other windows on every
  // workspace, stays out of the taskbar and pager and never takes the
  // keyboard focus unless made focusable.
  virtual Status configure_overlay_non_activating() = 0;
  // Maps and raises the window without giving it the focus.
  virtual Status show_overlay_no_focus() = 0;
  // True: pointer events pass through to whatever lies below.
  virtual Status set_click_through(bool click_through) = 0;
  // Without a compositing manager a transparent window shows as a solid
  // block; after this call the window is kept unmapped there for as long as
  // it is click-through, since it then has nothing to show.
  virtual void unmap_while_click_through_without_compositor() {}
  // True: the window accepts the focus and takes it now; false: it refuses
  // the focus again.
  virtual Status set_overlay_focusable(bool focusable) = 0;
  // Logical points in global screen coordinates, y growing downward.
  virtual Status set_position(double x, double y) = 0;
  virtual Status set_inner_size(double width, double height) = 0;
};

}  // namespace lorvo::platform
