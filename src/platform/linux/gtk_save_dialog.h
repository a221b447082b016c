// The save dialog on GTK: a GtkFileChooserNative created, shown and answered
// on the GTK main thread, without a parent window or a title. It goes through
// the desktop portal where GTK uses one, and is GTK's own dialog otherwise.
#pragma once

#include <functional>
#include <memory>

#include "platform/save_dialog.h"

namespace lorvo::platform::gtk {

// Queues a task on the GTK main thread and returns at once.
using PostToMainThread = std::function<void(std::function<void()>)>;

std::shared_ptr<SaveDialog> make_save_dialog(PostToMainThread post_to_main);

}  // namespace lorvo::platform::gtk
