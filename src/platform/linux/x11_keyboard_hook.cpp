// XInput2 raw events, passive grabs and the grab phases of the hook.
//
// Raw events reach every client except the one holding a grab, so a press
// that activates one of our grabs arrives twice (raw, then right after it the
// grabbed core event, with the same time stamp) and every event during our
// grab arrives only as a core event. Each event is decided once; the decision
// of the last raw event serves its core twin.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#undef Status

#include "platform/linux/x11_keyboard_hook.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/keyboard_debug.h"
#include "platform/keyboard_keys.h"
#include "platform/linux/x11_key_names.h"

namespace lorvo::platform::linux_x11 {
namespace {

// X errors arrive asynchronously through one process-wide handler; while
// grabs are being set up, those of the hook's display are collected by
// request serial instead of ending the process.
std::mutex g_error_mutex;
Display* g_trapped_display = nullptr;
std::vector<unsigned long> g_failed_serials;

int on_x_error(Display* display, XErrorEvent* error) {
  std::lock_guard lock(g_error_mutex);
  if (display == g_trapped_display) {
    g_failed_serials.push_back(error->serial);
    return 0;
  }
  std::fprintf(stderr, "Keyboard listener: X error %d on request %d.%d\n", error->error_code,
               error->request_code, error->minor_code);
  return 0;
}

void trap_errors(Display* display) {
  std::lock_guard lock(g_error_mutex);
  g_trapped_display = display;
  g_failed_serials.clear();
}

std::vector<unsigned long> untrap_errors() {
  std::lock_guard lock(g_error_mutex);
  g_trapped_display = nullptr;
  return std::exchange(g_failed_serials, {});
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string open_failure() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0')
      return "no X11 display: Wayland sessions offer no global key hook; start an X11 session "
             "for global hotkeys";
    return "no X11 display: DISPLAY is not set";
  }
  return fmt::format("cannot open the X display \"{}\"", display);
}

struct ReleaseScan {
  int xi_opcode;
  bool found;
};

Bool scan_for_release(Display*, XEvent* event, XPointer arg) {
  auto* scan = reinterpret_cast<ReleaseScan*>(arg);
  if (event->type == KeyRelease) scan->found = true;
  if (event->type == GenericEvent && event->xcookie.extension == scan->xi_opcode &&
      event->xcookie.evtype == XI_RawKeyRelease)
    scan->found = true;
  return False;
}

}  // namespace

Result<std::unique_ptr<X11KeyboardHook>> X11KeyboardHook::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail(open_failure());
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    XCloseDisplay(display);
    return fail("the X server has no XInput extension");
  }
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
    XCloseDisplay(display);
    return fail("the X server does not support XInput 2");
  }
  static std::once_flag handler_installed;
  std::call_once(handler_installed, [] { XSetErrorHandler(on_x_error); });

  // Repeats of a held key then come as presses alone, not release+press pairs.
  XkbSetDetectableAutoRepeat(display, True, nullptr);

  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof mask_bits), mask_bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);

  std::unique_ptr<X11KeyboardHook> hook(new X11KeyboardHook(display, opcode));
  hook->load_keyboard();
  XSync(display, False);
  return hook;
}

X11KeyboardHook::X11KeyboardHook(Display* display, int xi_opcode)
    : display_(display), root_(DefaultRootWindow(display)), xi_opcode_(xi_opcode) {}

X11KeyboardHook::~X11KeyboardHook() {
  if (phase_ == GrabPhase::kKeyboard) XUngrabKeyboard(display_, CurrentTime);
  for (const auto& grab : grabs_) XUngrabKey(display_, grab.keycode, grab.modifiers, root_);
  XCloseDisplay(display_);
}

int X11KeyboardHook::connection_fd() const {
  return ConnectionNumber(display_);
}

void X11KeyboardHook::load_keyboard() {
  names_.fill({});
  description_ = {};
  if (XkbDescPtr xkb = XkbGetMap(display_, 0, XkbUseCoreKbd)) {
    if (XkbGetNames(display_, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
      for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        const char* raw = xkb->names->keys[keycode].name;
        auto name = vocabulary_name_for_xkb_key({raw, strnlen(raw, XkbKeyNameLength)});
        if (name.empty()) continue;
        names_[keycode] = std::string(name);
        description_.keycode_by_lower_name.try_emplace(ascii_lower(name),
                                                       static_cast<uint8_t>(keycode));
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
  }
  if (XModifierKeymap* map = XGetModifierMapping(display_)) {
    for (int modifier = 0; modifier < 8; ++modifier)
      for (int i = 0; i < map->max_keypermod; ++i)
        if (KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i])
          description_.modifier_mask_by_keycode[keycode] |= 1u << modifier;
    XFreeModifiermap(map);
  }
  description_.lock_mask = LockMask;
  if (KeyCode num_lock = XKeysymToKeycode(display_, XK_Num_Lock))
    description_.num_lock_mask = description_.modifier_mask_by_keycode[num_lock];
}

keyboard::HookKeyEvent X11KeyboardHook::describe_key(unsigned keycode, bool is_press) const {
  keyboard::HookKeyEvent event;
  event.is_press = is_press;
  event.scan_code = keycode;
  if (keycode < names_.size() && !names_[keycode].empty()) {
    event.name = names_[keycode];
  } else {
    event.name = keyboard::unknown_key_name(keycode);
    event.raw_code = keycode;
  }
  return event;
}

std::vector<PlannedGrab> X11KeyboardHook::grab_each(const std::vector<PlannedGrab>& wanted) {
  XSync(display_, False);
  trap_errors(display_);
  std::vector<std::pair<unsigned long, PlannedGrab>> requests;
  for (const auto& grab : wanted) {
    requests.emplace_back(NextRequest(display_), grab);
    XGrabKey(display_, grab.keycode, grab.modifiers, root_, False, GrabModeAsync, GrabModeSync);
  }
  XSync(display_, False);
  auto failed = untrap_errors();
  std::vector<PlannedGrab> refused;
  for (const auto& [serial, grab] : requests) {
    if (std::find(failed.begin(), failed.end(), serial) == failed.end())
      grabs_.push_back(grab);
    else
      refused.push_back(grab);
  }
  return refused;
}

std::vector<std::string> X11KeyboardHook::apply_grabs(const keyboard::Combos& combos) {
  // The page sends its combos again after every dictation. Ungrabbing and
  // grabbing the same keys would open a moment in which a hotkey's key
  // reaches the focused window; the same grabs, every one held, stay as
  // they are (a refused grab is asked again).
  auto plan = plan_grabs(combos, description_);
  combos_ = combos;
  if (plan == planned_ && !planned_.empty() && grabs_.size() == planned_.size()) return {};
  for (const auto& grab : grabs_) XUngrabKey(display_, grab.keycode, grab.modifiers, root_);
  grabs_.clear();
  planned_ = std::move(plan);

  // A listener this one replaces may have exited a moment ago while the
  // server has not yet dropped its grabs: refused keys are asked again for a
  // short while before another application is blamed.
  constexpr int kGrabAttempts = 10;
  constexpr auto kGrabRetryPause = std::chrono::milliseconds(50);
  auto refused = grab_each(planned_);
  for (int attempt = 1; attempt < kGrabAttempts && !refused.empty(); ++attempt) {
    std::this_thread::sleep_for(kGrabRetryPause);
    refused = grab_each(refused);
  }

  std::vector<std::string> lines;
  std::set<std::pair<uint8_t, unsigned>> reported;
  const unsigned lock_bits = description_.lock_mask | description_.num_lock_mask;
  for (const auto& grab : refused) {
    unsigned modifiers = grab.modifiers & ~lock_bits;
    if (!reported.insert({grab.keycode, modifiers}).second) continue;
    lines.push_back(fmt::format(
        "Keyboard child: another application holds {} with modifiers 0x{:x}; that hotkey is "
        "heard but not swallowed",
        describe_key(grab.keycode, true).name, modifiers));
  }
  return lines;
}

bool X11KeyboardHook::release_queued() {
  ReleaseScan scan{xi_opcode_, false};
  XEvent unused;
  XCheckIfEvent(display_, &unused, scan_for_release, reinterpret_cast<XPointer>(&scan));
  return scan.found;
}

Result<keyboard::KeyVerdict> X11KeyboardHook::handle(unsigned keycode, bool is_press,
                                                     const Handler& handler) {
  // The key state is read at most once per event and only when a sweep asks.
  // The server may already have processed a release that is still in our
  // queue; then nothing is swept, and that release speaks for itself.
  std::optional<std::array<char, 32>> keymap;
  bool release_pending = false;
  keyboard::ListenerCore::KeyIsDown is_down = [&](uint32_t code) {
    if (!keymap) {
      keymap.emplace();
      XQueryKeymap(display_, keymap->data());
      release_pending = release_queued();
    }
    if (release_pending || code > 255) return true;
    return ((*keymap)[code / 8] >> (code % 8) & 1) != 0;
  };
  return handler(describe_key(keycode, is_press), is_down);
}

Status X11KeyboardHook::on_raw_event(unsigned keycode, bool is_press, Time time,
                                     const Handler& handler) {
  last_raw_.reset();
  auto verdict = handle(keycode, is_press, handler);
  if (!verdict) return fail(std::move(verdict).error());
  last_raw_ = Remembered{keycode, is_press, time, *verdict};
  return {};
}

Status X11KeyboardHook::on_core_event(unsigned keycode, bool is_press, Time time,
                                      const Handler& handler) {
  // X sends the raw event and the grabbed core event of one key stroke one
  // right after the other; any other core event is new.
  std::optional<keyboard::KeyVerdict> verdict;
  if (last_raw_ && last_raw_->keycode == keycode && last_raw_->is_press == is_press &&
      last_raw_->time == time)
    verdict = last_raw_->verdict;
  last_raw_.reset();
  if (!verdict) {
    auto handled = handle(keycode, is_press, handler);
    if (!handled) {
      refresh_server_time();
      XAllowEvents(display_, AsyncKeyboard, CurrentTime);
      XFlush(display_);
      return fail(std::move(handled).error());
    }
    verdict = *handled;
  }
  resolve_grab(keycode, is_press, time, *verdict);
  return {};
}

// kIdle: no grab of ours is active; a core event is a passive grab that just
// activated and froze the keyboard, and a press that is not swallowed is
// replayed to the focused window. A swallowed press makes the hook take the
// whole keyboard (kKeyboard), frozen after each event, until no swallowed key
// is held: so the swallowed keys' releases are swallowed even after the
// grabbed key is up, and keys typed while the hook lets go reach the focused
// window, not the hook. X cannot replay an event of that grab, so a release
// of a key pressed before the hotkey does not reach the window (it sees the
// focus come back instead).
// The server ignores these requests when their time is before the grab's or
// after its own idea of "now", which lags while it replays frozen events; so
// "now" is brought up to date first and the requests say CurrentTime.
void X11KeyboardHook::resolve_grab(unsigned keycode, bool is_press, Time time,
                                   const keyboard::KeyVerdict& verdict) {
  refresh_server_time();
  switch (phase_) {
    case GrabPhase::kIdle:
      if (is_press && verdict.swallow) {
        if (XGrabKeyboard(display_, root_, False, GrabModeAsync, GrabModeSync, CurrentTime) ==
            GrabSuccess)
          begin_keyboard_grab(keycode);
        XAllowEvents(display_, SyncKeyboard, CurrentTime);
      } else {
        XAllowEvents(display_, is_press ? ReplayKeyboard : AsyncKeyboard, CurrentTime);
      }
      break;
    case GrabPhase::kKeyboard:
      if (modifiers_seen_down_.count(keycode)) {
        if (is_press)
          owed_releases_.erase(keycode);
        else
          owed_releases_.insert(keycode);
      }
      if (verdict.holding_swallowed)
        XAllowEvents(display_, SyncKeyboard, CurrentTime);
      else
        end_keyboard_grab(time);
      break;
  }
  XFlush(display_);
}

void X11KeyboardHook::begin_keyboard_grab(unsigned grabbed_keycode) {
  phase_ = GrabPhase::kKeyboard;
  modifiers_seen_down_.clear();
  owed_releases_.clear();
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  for (unsigned code = 8; code < 256; ++code) {
    bool down = (keys[code / 8] >> (code % 8) & 1) != 0;
    if (down && code != grabbed_keycode && description_.modifier_mask_by_keycode[code] != 0)
      modifiers_seen_down_.insert(code);
  }
}

// The owed releases go straight to the window that has the focus, ahead of
// whatever the frozen keyboard still holds: the grab ends right after, and
// the keys typed meanwhile follow in order. XTest cannot make them, as its
// own keyboard no longer holds those keys.
void X11KeyboardHook::end_keyboard_grab(unsigned long time) {
  phase_ = GrabPhase::kIdle;
  Window focus = None;
  int revert = 0;
  if (!owed_releases_.empty()) XGetInputFocus(display_, &focus, &revert);
  if (focus != None && focus != PointerRoot) {
    unsigned state = 0;
    for (unsigned code : modifiers_seen_down_) state |= description_.modifier_mask_by_keycode[code];
    for (unsigned code : owed_releases_) {
      XEvent event{};
      event.xkey.type = KeyRelease;
      event.xkey.display = display_;
      event.xkey.window = focus;
      event.xkey.root = root_;
      event.xkey.subwindow = None;
      event.xkey.time = time;
      event.xkey.state = state;
      event.xkey.keycode = code;
      event.xkey.same_screen = True;
      XSendEvent(display_, focus, True, KeyReleaseMask, &event);
      state &= ~description_.modifier_mask_by_keycode[code];
    }
    if (keyboard::debug_keys_enabled())
      std::fprintf(stderr, "[keys] Released %zu modifier(s) for the focused window\n",
                   owed_releases_.size());
  }
  XUngrabKeyboard(display_, CurrentTime);
  modifiers_seen_down_.clear();
  owed_releases_.clear();
}

// An ungrab of the pointer, which the hook never grabs, changes nothing but
// makes the server read its clock.
void X11KeyboardHook::refresh_server_time() {
  XUngrabPointer(display_, CurrentTime);
}

Status X11KeyboardHook::dispatch_pending(const Handler& handler) {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
      if (!XGetEventData(display_, &event.xcookie)) continue;
      int type = event.xcookie.evtype;
      unsigned keycode = 0;
      Time time = 0;
      if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        keycode = static_cast<unsigned>(raw->detail);
        time = raw->time;
      }
      XFreeEventData(display_, &event.xcookie);
      if (keycode == 0) continue;
      auto handled = on_raw_event(keycode, type == XI_RawKeyPress, time, handler);
      if (!handled) return handled;
      continue;
    }
    if (event.type == KeyPress || event.type == KeyRelease) {
      auto handled =
          on_core_event(event.xkey.keycode, event.type == KeyPress, event.xkey.time, handler);
      if (!handled) return handled;
      continue;
    }
    if (event.type == MappingNotify) {
      // The server also announces a switch between keyboards with equal
      // maps; the grabs are renewed only when the plan changed.
      XRefreshKeyboardMapping(&event.xmapping);
      load_keyboard();
      if (plan_grabs(combos_, description_) == planned_) continue;
      for (const auto& line : apply_grabs(combos_)) std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  return {};
}

}  // namespace lorvo::platform::linux_x11
