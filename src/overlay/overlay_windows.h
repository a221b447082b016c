// Creation of the two overlay windows, the pill (a dictation indicator at the
// bottom centre of the screen) and the toast (notifications just above it):
// borderless, transparent pages of the web interface that float above every
// other window without taking the focus.
#pragma once

#include "domain/overlay_types.h"
#include "framework/application.h"
#include "utils/result.h"

namespace lorvo::overlay {

// Each creates its window unless one with the label exists. A failure to
// build the window is returned; a failure to make it non-activating is
// logged and the window stays in use. The pill starts hidden, the toast
// shown (without taking the focus).
Status ensure_pill_overlay_window(framework::Application& app, framework::MainThread main);
Status ensure_toast_overlay_window(framework::Application& app, framework::MainThread main);

// The primary monitor's size in logical points; 1920 x 1080 when unknown.
// Main thread.
LogicalSize primary_screen_size();

}  // namespace lorvo::overlay
