// Control of one of the application's own top-level windows, as commands and
// services see it. Every operation may be called from any thread: the work
// runs on the main thread and the caller waits for it (inline when already
// there). Errors come back as text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/level_bars.h"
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
  // Whether the developer tools were opened for this window: its page's
  // console then has a reader.
  virtual bool developer_tools_opened() const = 0;

  // Overlay behaviour. An overlay floats above other windows on every
  // workspace, stays out of the taskbar and pager and never takes the
  // keyboard focus unless made focusable. Where the compositor places it (a
  // Wayland layer surface, anchored to the bottom edge), it stands
  // `bottom_margin` logical pixels above that edge, where X11 moves it.
  virtual Status configure_overlay_non_activating(double bottom_margin) = 0;
  // Maps and raises the window without giving it the focus. On X11 an
  // overlay comes up concealed: mapped, its page painting, but nothing of it
  // on screen until reveal_overlay.
  virtual Status show_overlay_no_focus() = 0;
  // Conceal and reveal keep an overlay from showing anything but the latest
  // frame its page painted for the card it is shown for. The page numbers
  // what it draws, in increasing 32-bit numbers that wrap, and marks each
  // frame with its number: a new card takes a new number and
  // conceal_overlay(number) takes the window's pixels off the screen at once
  // (it stays mapped, its page keeps painting); a new outline of the same
  // card takes a new number only. reveal_overlay(number) answers kShown once
  // the window holds the frame with that number and puts it on screen
  // (where no compositing manager blends transparency, cut to the pixels
  // the page painted), kWaiting while the window still holds an earlier
  // frame (a revealed card keeps its last outline meanwhile), kReplaced for
  // a number from before the current card or a window not shown. Hiding an
  // overlay conceals it. Where the session places overlays itself (Wayland)
  // nothing is concealed and a reveal is kShown.
  enum class Reveal { kShown, kWaiting, kReplaced };
  virtual Status conceal_overlay(uint32_t card) = 0;
  virtual Result<Reveal> reveal_overlay(uint32_t frame_number) = 0;
  // The pill's live level bars, painted by the window over its page (and
  // over what the page draws there) until the next picture; none takes them
  // away, and so does hiding the window. Moving bars this way costs one
  // small native repaint a step instead of a frame of the page.
  virtual Status show_level_bars(const std::optional<overlay::LevelBarsPicture>& picture) = 0;
  // True: pointer events pass through to whatever lies below.
  virtual Status set_click_through(bool click_through) = 0;
  // True: the window accepts the focus and takes it now; false: it refuses
  // the focus again.
  virtual Status set_overlay_focusable(bool focusable) = 0;
  // Logical points in global screen coordinates, y growing downward.
  virtual Status set_position(double x, double y) = 0;
  virtual Status set_inner_size(double width, double height) = 0;

  // Tells `on_change` on the main thread each time the window is shown
  // (true) or hidden (false), until unwatched with the returned id. Main
  // thread only.
  virtual uint64_t watch_shown(std::function<void(bool shown)> on_change) = 0;
  virtual void unwatch_shown(uint64_t id) = 0;
};

}  // namespace lorvo::platform
