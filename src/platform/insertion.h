// Text insertion into the focused field of the frontmost application: the
// accessibility interface first, a clipboard paste otherwise. The paste puts
// the text on the clipboard, releases held modifier keys, sends the paste
// keystroke (Ctrl+V, Ctrl+Shift+V in terminals, or the key binding the user
// chose for the application), waits until the target has read the clipboard,
// types the trailing spaces, and puts the user's clipboard back. Pastes are
// serialised, so a second paste never saves the first one's text as "the
// user's clipboard".
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "utils/result.h"

namespace lorvo::platform {

// A key stroke: modifier keys held around one key, by X keysym name
// ("Control_L", "v", "space").
struct KeyCombo {
  std::vector<std::string> modifiers;
  std::string key;
  bool operator==(const KeyCombo&) const = default;
};

// "ctrl+v", "ctrl+shift+v", "shift+Insert": modifiers ctrl/control, shift,
// alt, super/meta, any case, then one key. Fails with
// "invalid paste keybind \"{}\"" and the reason.
Result<KeyCombo> parse_paste_keybind(std::string_view keybind);
KeyCombo default_paste_combo();
KeyCombo terminal_paste_combo();

// Synthetic keyboard input.
class KeySynthesizer {
 public:
  virtual ~KeySynthesizer() = default;
  // Releases the modifier keys that are held down, so the user's fingers
  // still on a hotkey do not change the paste keystroke.
  virtual Status release_held_modifiers() = 0;
  // Presses the modifiers, taps the key (held 10 ms), releases the modifiers.
  virtual Status tap(const KeyCombo& combo) = 0;
};

// XTest on the X display.
std::shared_ptr<KeySynthesizer> create_key_synthesizer();

class TextInserter {
 public:
  // How long the target may take to read the clipboard after the keystroke.
  static constexpr std::chrono::milliseconds kReadWait{2000};
  static constexpr std::chrono::milliseconds kSettleBeforeKeystroke{50};
  static constexpr std::chrono::milliseconds kBeforeEachSpace{10};

  TextInserter(std::shared_ptr<Accessibility> accessibility, std::shared_ptr<Clipboard> clipboard,
               std::shared_ptr<KeySynthesizer> keys);

  // Blocks: run it on the blocking pool.
  Status paste_text_into_focused_field(std::string_view text,
                                       const std::optional<std::string>& keybind);

 private:
  Status paste_via_clipboard(std::string_view text, const KeyCombo& combo);
  Status type_spaces(size_t count);

  std::shared_ptr<Accessibility> accessibility_;
  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<KeySynthesizer> keys_;
  std::mutex paste_mutex_;
};

}  // namespace lorvo::platform
