// Text insertion into the focused field of the frontmost application: the
// accessibility interface first, a clipboard paste otherwise. The paste keeps
// every form of the user's clipboard, puts the text on it, releases held
// modifier keys, sends the paste keystroke (the key binding the user chose
// for the application, else the paste of the terminal or editor the window
// belongs to, else Ctrl+V), waits until the text has landed (the field shows
// it where it can be read; otherwise the target read the clipboard and a
// moment passed), types the trailing spaces, and offers the user's clipboard
// back exactly as it was. A paste that did not land leaves the text on the
// clipboard instead, so the user can paste it by hand, and its error names
// the key that pastes there. Pastes are serialised, so a second paste never
// saves the first one's text as "the user's clipboard".
#pragma once

#include <chrono>
#include <functional>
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
// Shift+Insert, which pastes the PRIMARY selection in xterm and rxvt.
KeyCombo primary_paste_combo();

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

// The error of a paste whose text did not land and was left on the
// clipboard; the interface tells the user to paste it by hand with the key
// named after "paste it with ".
inline constexpr std::string_view kNotTakenLeftOnClipboard =
    "the focused application did not take the pasted text; the text is on the clipboard";
std::string not_taken_error(const KeyCombo& paste_key);

// A combo as people write it: "Ctrl+Shift+V", "Shift+Insert".
std::string combo_label(const KeyCombo& combo);

// The paste keystroke of the focused window when it belongs to a terminal
// emulator or an editor that pastes like one, and why it was chosen; nothing
// for other windows.
struct AppPasteKey {
  KeyCombo combo;
  std::string reason;
};
using TerminalCheck = std::function<std::optional<AppPasteKey>()>;

// The active window's class or process (frontmost_terminal_paste), else the
// accessibility terminal role (Ctrl+Shift+V): many terminals have no
// accessibility tree, and the class knows how the terminal pastes.
TerminalCheck default_terminal_check(std::shared_ptr<Accessibility> accessibility);

class TextInserter {
 public:
  // How long the target may take to read the clipboard after the keystroke.
  static constexpr std::chrono::milliseconds kReadWait{2000};
  // How long a readable field may take to show the text once the target
  // read it: a browser hands the text on to its page and may drop it if the
  // clipboard changed hands meanwhile.
  static constexpr std::chrono::milliseconds kLandWait{2000};
  // After the read, for fields that cannot be read: a target may read the
  // clipboard more than once for one paste.
  static constexpr std::chrono::milliseconds kGraceAfterRead{150};
  static constexpr std::chrono::milliseconds kSettleBeforeKeystroke{50};
  static constexpr std::chrono::milliseconds kBeforeEachSpace{10};

  TextInserter(std::shared_ptr<Accessibility> accessibility, std::shared_ptr<Clipboard> clipboard,
               std::shared_ptr<KeySynthesizer> keys, TerminalCheck is_terminal = nullptr);

  // Blocks: run it on the blocking pool.
  Status paste_text_into_focused_field(std::string_view text,
                                       const std::optional<std::string>& keybind);

 private:
  struct Route;
  Route choose_route(const std::optional<KeyCombo>& keybind);
  Status paste_via_clipboard(std::string_view text, const Route& route);
  Status type_spaces(size_t count);

  std::shared_ptr<Accessibility> accessibility_;
  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<KeySynthesizer> keys_;
  TerminalCheck is_terminal_;
  std::mutex paste_mutex_;
};

}  // namespace lorvo::platform
