// The system clipboard as the paste path needs it: read what the user had
// (plain text, else an image), offer the dictated text and learn when the
// focused application has read it, and put the user's content back.
//
// Clipboard work belongs to the GTK main thread. The implementation reaches
// it only through a MainThreadExecutor and waits for the answers on the
// calling thread, so these calls must come from the blocking pool, never from
// the GTK main thread itself (they would wait for themselves).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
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

// An image as read from the clipboard: rows of width * 4 RGBA bytes, top row
// first.
struct ClipboardImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// What the clipboard held before a paste: plain text, an image, or nothing
// that could be read (files, rich text only, an empty clipboard).
struct SavedClipboard {
  std::variant<std::monostate, std::string, ClipboardImage> content;
  bool holds_nothing() const { return content.index() == 0; }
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
