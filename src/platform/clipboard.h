// The system clipboard as the paste path needs it: keep what the user had
// (every form its owner offers, byte for byte), offer the dictated text and
// learn when the focused application has read it, and offer the user's
// content back exactly as it was.
//
// Clipboard work belongs to the GTK main thread. The implementation reaches
// it only through a MainThreadExecutor and waits for the answers on the
// calling thread, so these calls must come from the blocking pool, never from
// the GTK main thread itself (they would wait for themselves).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::platform {

// Queues work on the thread that owns GTK and returns at once. The
// application passes its main-thread queue (AppHandle::post_to_main); tests
// pass a thread of their own that runs the GLib main loop.
class MainThreadExecutor {
 public:
  virtual ~MainThreadExecutor() = default;
  virtual void post(std::function<void()> task) = 0;
};

// One form of the clipboard's content as its owner offered it: the target
// (an X11 target name such as "UTF8_STRING" or "image/png", or a Wayland MIME
// type), the X11 type and format of the data (8, 16 or 32 bits, in the form
// the X library hands it over; the type is empty on Wayland), and the bytes.
struct ClipboardForm {
  std::string target;
  std::string type;
  int format = 8;
  std::string bytes;
  bool operator==(const ClipboardForm&) const = default;
};

// What the clipboard held before a paste: every form its owner offered, in
// its order (text, rich text, images, copied files alike), or nothing when
// the clipboard was empty or its owner did not answer.
struct SavedClipboard {
  std::vector<ClipboardForm> forms;
  bool holds_nothing() const { return forms.empty(); }
};

// The dictated text while this program owns the clipboard.
class ClipboardOffer {
 public:
  virtual ~ClipboardOffer() = default;
  // Waits until an application has read the text at or after `since`, at
  // most `limit`; true when it did.
  virtual bool wait_until_read_after(std::chrono::steady_clock::time_point since,
                                     std::chrono::milliseconds limit) = 0;
};

// The X selections a paste goes through: the clipboard ("CLIPBOARD"), and
// the PRIMARY selection that xterm and the rxvt family paste on Shift+Insert.
enum class Selection { kClipboard, kPrimary };

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Fails only when the clipboard cannot be reached at all.
  virtual Result<SavedClipboard> save(Selection selection = Selection::kClipboard) = 0;
  // Takes the clipboard with `text`.
  virtual Result<std::shared_ptr<ClipboardOffer>> offer_text(
      const std::string& text, Selection selection = Selection::kClipboard) = 0;
  // Puts saved content back; nothing leaves the clipboard as it is. Failures
  // are logged, not returned.
  virtual void restore(const SavedClipboard& saved,
                       Selection selection = Selection::kClipboard) = 0;
};

// The GTK clipboard ("CLIPBOARD" selection), driven through `main_thread`.
std::shared_ptr<Clipboard> create_clipboard(std::shared_ptr<MainThreadExecutor> main_thread);

}  // namespace lorvo::platform
