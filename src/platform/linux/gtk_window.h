// The GTK implementation of platform::Window for a GtkWindow that hosts a
// WebKit web view. The window is created by the framework; this object only
// steers it, always on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/window.h"

typedef struct _GtkWidget GtkWidget;

namespace lorvo::platform::linux {

// Runs a task on the main thread and waits; false when the loop has ended.
using MainThreadRunner = std::function<bool(const std::function<void()>&)>;

class GtkWindowControl final : public Window {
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
  Status configure_overlay_non_activating() override;
  Status show_overlay_no_focus() override;
  Status set_click_through(bool click_through) override;
  void unmap_while_click_through_without_compositor() override;
  Status set_overlay_focusable(bool focusable) override;
  Status set_position(double x, double y) override;
  Status set_inner_size(double width, double height) override;

 private:
  Status on_main(const char* what, const std::function<Status()>& work) const;

  std::string label_;
  GtkWidget* window_;
  GtkWidget* web_view_;
  MainThreadRunner run_on_main_;
  bool click_through_ = false;  // main thread only
  std::atomic<bool> unmap_when_inert_{false};
  // True when the window is click-through on a screen that cannot show its
  // transparency (main thread only).
  bool inert_without_compositor() const;
};

}  // namespace lorvo::platform::linux
