// The X11 global keyboard hook of the listener child. It hears every key of
// every client through XInput2 raw key events on the root window, and
// swallows hotkeys through synchronous passive grabs on the keys that
// complete them: a grabbed press freezes the keyboard until the swallowing
// state answers, then XAllowEvents either drops it or replays it to the
// focused window. While swallowed keys are held, the hook holds the whole
// keyboard so their releases are swallowed too.
//
// What X11 cannot do: the Fn key never reaches X; a combination completed by
// a modifier key can be heard but not swallowed; while the hook holds the
// keyboard, a release it lets pass cannot be handed on (X has no replay for
// an explicit keyboard grab). A modifier the focused window saw go down
// before the hotkey and whose release the hook's grab took is therefore sent
// to that window as a key release when the grab ends, so the window's own
// idea of the modifiers ends where the keyboard is (applications that refuse
// sent events, xterm among them, read the modifiers from later events). Wayland sessions
// have no global key hook.
//
// One thread owns a hook: the child's event loop.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/keyboard_listener_core.h"
#include "platform/linux/x11_keyboard_grabs.h"
#include "utils/result.h"

// Xlib's own names, declared here so this header does not bring in Xlib's
// macros (Xlib defines `Status`).
struct _XDisplay;

namespace lorvo::platform::linux_x11 {

class X11KeyboardHook {
 public:
  using Handler = std::function<Result<keyboard::KeyVerdict>(
      const keyboard::HookKeyEvent&, const keyboard::ListenerCore::KeyIsDown&)>;

  // Opens the display named by DISPLAY and starts listening.
  static Result<std::unique_ptr<X11KeyboardHook>> open();
  ~X11KeyboardHook();
  X11KeyboardHook(const X11KeyboardHook&) = delete;
  X11KeyboardHook& operator=(const X11KeyboardHook&) = delete;

  // The display connection's descriptor, to wait on.
  int connection_fd() const;

  // Replaces the grabs with those of these combinations; answers one line per
  // grab the server refused (another client holds that key).
  std::vector<std::string> apply_grabs(const keyboard::Combos& combos);
  size_t grab_count() const { return grabs_.size(); }

  // Handles every event the connection holds; each key event goes through
  // `handler` exactly once. Fails when the handler fails.
  Status dispatch_pending(const Handler& handler);

  // The vocabulary name and code of an X keycode, as events carry them.
  keyboard::HookKeyEvent describe_key(unsigned keycode, bool is_press) const;

 private:
  using Display = ::_XDisplay;
  using Time = unsigned long;
  using Window = unsigned long;
  enum class GrabPhase { kIdle, kKeyboard };
  // Grabs each key, keeps those the server granted and answers the refused.
  std::vector<PlannedGrab> grab_each(const std::vector<PlannedGrab>& wanted);
  struct Remembered {
    unsigned keycode;
    bool is_press;
    Time time;
    keyboard::KeyVerdict verdict;
  };

  explicit X11KeyboardHook(Display* display, int xi_opcode);
  void load_keyboard();
  Result<keyboard::KeyVerdict> handle(unsigned keycode, bool is_press, const Handler& handler);
  Status on_raw_event(unsigned keycode, bool is_press, Time time, const Handler& handler);
  Status on_core_event(unsigned keycode, bool is_press, Time time, const Handler& handler);
  void resolve_grab(unsigned keycode, bool is_press, Time time,
                    const keyboard::KeyVerdict& verdict);
  void begin_keyboard_grab(unsigned grabbed_keycode);
  void end_keyboard_grab(Time time);
  void refresh_server_time();
  bool release_queued();

  Display* display_;
  Window root_;
  int xi_opcode_;
  std::array<std::string, 256> names_;  // vocabulary name per keycode, empty when none
  KeyboardDescription description_;
  keyboard::Combos combos_;
  std::vector<PlannedGrab> planned_;
  std::vector<PlannedGrab> grabs_;  // the planned grabs the server accepted
  // The last raw event: the grabbed core event that may follow is its twin.
  std::optional<Remembered> last_raw_;
  GrabPhase phase_ = GrabPhase::kIdle;
  // Modifier keys down when the keyboard grab began: the focused window saw
  // their presses.
  std::set<unsigned> modifiers_seen_down_;
  // Those of them whose release the grab took.
  std::set<unsigned> owed_releases_;
};

}  // namespace lorvo::platform::linux_x11
