// The GTK implementation of platform::Window for a GtkWindow that hosts a
// WebKit web view. The window is created by the framework; this object only
// steers it, always on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/level_bars_on_window.h"
#include "platform/linux/overlay_shape.h"
#include "platform/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace lorvo::platform::linux {

// Runs a task on the main thread and waits; false when the loop has ended.
using MainThreadRunner = std::function<bool(const std::function<void()>&)>;

class GtkWindowControl final : public Window {
  friend struct OverlayExposeFilter;

 public:
  // Keeps a reference on `window` (a GtkWindow) and `web_view`.
  GtkWindowControl(std::string label, GtkWidget* window, GtkWidget* web_view,
                   MainThreadRunner run_on_main);
  ~GtkWindowControl() override;

  const std::string& label() const override { return label_; }
  Status surface() override;
  Status show() override;
  Status hide() override;
  bool is_visible() const override;
  Status set_icon_png(std::string_view png) override;
  Status open_devtools() override;
  bool developer_tools_opened() const override { return developer_tools_opened_.load(); }
  Status configure_overlay_non_activating(double bottom_margin) override;
  Status show_overlay_no_focus() override;
  Status conceal_overlay(uint32_t card) override;
  Result<Reveal> reveal_overlay(uint32_t frame_number) override;
  Status show_level_bars(const std::optional<overlay::LevelBarsPicture>& picture) override;
  Status set_click_through(bool click_through) override;
  Status set_overlay_focusable(bool focusable) override;
  Status set_position(double x, double y) override;
  Status set_inner_size(double width, double height) override;
  uint64_t watch_shown(std::function<void(bool shown)> on_change) override;
  void unwatch_shown(uint64_t id) override;

 private:
  Status on_main(const char* what, const std::function<Status()>& work) const;
  // Main thread: the bounding shape the overlay's state asks for, cut for a
  // revealed card from `frame` (read afresh when not given).
  void apply_overlay_shape(const PaintedFrame* frame = nullptr);
  void tell_shown(bool shown);
  // Main thread, as the window paints: a revealed card's outline follows
  // the frame about to show.
  void follow_painted_frame();
  // Main thread: the window's area the level bars cover, to be painted again.
  void queue_level_bars_draw();
  // Main thread: `picture` put on the revealed window as a step of the bars
  // it shows, without a frame of the window; false when the window must be
  // drawn for it.
  bool put_level_bars_step(const overlay::LevelBarsPicture& picture);
  // Main thread: notes each repaint of the view asked for by anything but
  // the level bars (the view's window is watched once it exists).
  void watch_view_invalidations();
  // The web view's draw, after the view's own: the bars over its frame.
  static int paint_level_bars_over(GtkWidget* view, cairo_t* cr, void* self);

  std::string label_;
  GtkWidget* window_;
  GtkWidget* web_view_;
  MainThreadRunner run_on_main_;
  std::atomic<bool> developer_tools_opened_ = false;
  // Main thread only, from here on.
  bool click_through_ = false;
  bool overlay_ = false;                  // configured as an overlay: it conceals and reveals
  bool revealed_ = false;                 // the current card is on screen
  uint32_t card_ = 0;                     // the number the current card began with
  std::vector<ShapeRect> shown_shape_;    // the revealed card's shape without a compositor
  unsigned long composited_handler_ = 0;  // the screen's "composited-changed"
  std::optional<overlay::LevelBarsPicture> level_bars_;
  bool level_bars_painter_ = false;  // the window's draw paints them
  bool queuing_level_bars_ = false;  // the view's repaint is the bars' own
  LevelBarsOnWindow level_bars_on_window_;
  bool view_invalidated_ = true;  // by more than the bars since last followed
  uint64_t next_watch_ = 1;
  std::map<uint64_t, std::function<void(bool)>> shown_watchers_;
};

}  // namespace lorvo::platform::linux
