// Real key input on the test desktop: a probe window of our own that holds
// the focus and records the key events X delivers to it (what "the focused
// application" sees), and a typist that presses keys through XTest.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lorvo::testing::keyboard {

// Key names of the tests and the keysyms whose keys they press.
inline unsigned keycode_of(Display* display, const std::string& name) {
  static const std::map<std::string, KeySym> kKeys = {
      {"ControlLeft", XK_Control_L},
      {"ControlRight", XK_Control_R},
      {"ShiftLeft", XK_Shift_L},
      {"MetaLeft", XK_Super_L},
      {"Alt", XK_Alt_L},
      {"Space", XK_space},
      {"KeyA", XK_a},
      {"KeyB", XK_b},
      {"KeyJ", XK_j},
      {"KeyK", XK_k},
      {"KeyV", XK_v},
      {"NumLock", XK_Num_Lock},
      {"F5", XK_F5},
      {"F12", XK_F12},
      {"Backspace", XK_BackSpace},
  };
  // For "Unknown(147)" the text after the eighth character is "147)", and stoul stops at the
  // parenthesis, giving 147. No keysym is involved.
  if (name.rfind("Unknown(", 0) == 0) return static_cast<unsigned>(std::stoul(name.substr(8)));
  auto it = kKeys.find(name);
  if (it == kKeys.end()) throw std::invalid_argument("no test key " + name);
  return XKeysymToKeycode(display, it->second);
}

// "+ControlLeft +Space -Space" style steps.
inline std::vector<std::pair<bool, std::string>> parse_steps(const std::string& text) {
  // "+KeyA -KeyA" becomes {true, KeyA}, {false, KeyA}. A word that starts with anything but a plus
  // counts as a release.
  std::vector<std::pair<bool, std::string>> steps;
  std::istringstream in(text);
  std::string word;
  while (in >> word) steps.emplace_back(word[0] == '+', word.substr(1));
  return steps;
}

// Has a connection of its own, so its requests are independent of the probe's. XTest events pass
// through the server's normal key handling, where grabs apply.
class Typist {
 public:
  Typist() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("no X display for the typist");
  }
  ~Typist() { XCloseDisplay(display_); }
  Display* display() const { return display_; }

  void key(const std::string& name, bool down) {
    XTestFakeKeyEvent(display_, keycode_of(display_, name), down ? True : False, 0);
    // Waits until the server has processed the event, so the steps take effect in the order
    // written, also as seen from other connections.
    XSync(display_, False);
  }
  // Keys pressed but not released in the steps stay down after the call.
  void type(const std::string& steps) {
    for (const auto& [down, name] : parse_steps(steps)) key(name, down);
  }
  void tap(const std::string& name) {
    key(name, true);
    key(name, false);
  }

 private:
  Display* display_;
};

// Once constructed, the window is mapped and has the focus; otherwise the constructor throws.
// Events queue up on its connection until keys_until_release_of reads them.
class KeyProbe {
 public:
  KeyProbe() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("no X display for the probe");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
    XStoreName(display_, window_, "key probe");
    XSelectInput(display_, window_,
                 KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    // Setting the focus to a window that is not viewable is an X error, so the map has to be
    // confirmed first. StructureNotifyMask above is what makes MapNotify arrive.
    wait_for([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    Window focus;
    int revert;
    // Something else, such as a window manager, may move the focus as the window appears, so the
    // request is repeated up to 100 times, 20 ms apart, for about two seconds.
    for (int i = 0; i < 100; ++i) {
      XGetInputFocus(display_, &focus, &revert);
      if (focus == window_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    }
    // The loop ends with a request, not a look, so the focus is read once more before giving up.
    XGetInputFocus(display_, &focus, &revert);
    if (focus != window_) throw std::runtime_error("the probe window did not get the focus");
  }
  ~KeyProbe() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  // The key events received up to and without the release of `marker`, as
  // "+Name"/"-Name" words; keycodes not in `names` show as their number.
  std::string keys_until_release_of(const std::string& marker,
                                    const std::map<unsigned, std::string>& names) {
    // Neither the press nor the release of the marker is listed. Everything read is taken off the
    // queue, so the next call starts after this marker.
    unsigned marker_code = keycode_of(display_, marker);
    std::vector<std::string> words;
    bool done = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // XNextEvent blocks on an empty queue and would outlast the deadline; XPending makes sure
      // there is an event to take.
      while (!done && XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        // Focus and structure events were selected too and may lie between the keys.
        if (e.type != KeyPress && e.type != KeyRelease) continue;
        if (e.xkey.keycode == marker_code) {
          // The marker's press only gets skipped; its release ends both loops.
          done = e.type == KeyRelease;
          continue;
        }
        auto it = names.find(e.xkey.keycode);
        std::string name = it != names.end() ? it->second : std::to_string(e.xkey.keycode);
        words.push_back((e.type == KeyPress ? "+" : "-") + name);
      }
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!done) throw std::runtime_error("the probe never saw the marker " + marker);
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  }

  Display* display() const { return display_; }

 private:
  // Events that do not satisfy pred are dropped. That suits the constructor, which runs before the
  // keys of a test are typed.
  template <class Pred>
  void wait_for(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        if (pred(e)) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("the probe window did not appear");
  }

  Display* display_;
  Window window_;
};

// Keycode -> test name for the keys the tests press.
inline std::map<unsigned, std::string> test_key_names(Display* display) {
  // The reverse of keycode_of, taken from the keymap at the time of the call. Should two names
  // share a keycode, the later one in the list stays.
  std::map<unsigned, std::string> names;
  for (const char* name : {"ControlLeft", "ControlRight", "ShiftLeft", "MetaLeft", "Alt", "Space",
                           "KeyA", "KeyB", "KeyJ", "KeyK", "NumLock", "F5", "F12", "Backspace"})
    names[keycode_of(display, name)] = name;
  return names;
}

}  // namespace lorvo::testing::keyboard
