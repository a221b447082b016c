// The pill and the toast in the real application under openbox with no
// compositing manager, where the X server does not blend a window's alpha: a
// recording from the virtual microphone shows the pill with its live
// waveform, the pill goes away again once the phase is back to idle, and a
// toast appears in its own overlay. What reaches the screen is read back
// from the X server: nothing of an overlay but its card shows (no dark box
// around it), a window shown again never shows the card it showed before,
// and nothing is left when the card ends. Screenshots are saved as PNG files
// under the build folder's "artifacts" for a person to look at; the two pill
// shots some frames apart must differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../platform/linux/insertion/support/xterm.h"
#include "desktop_session.h"
#include "platform/linux/ewmh_icon.h"
#include "support/x_errors.h"
#include "x_capture.h"

// After gtest: Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#undef Status
#undef None

namespace lorvo::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool contains(int px, int py, int margin = 0) const {
    return px >= x - margin && py >= y - margin && px < x + width + margin &&
           py < y + height + margin;
  }
  Rect united(const Rect& o) const {
    if (width == 0) return o;
    if (o.width == 0) return *this;
    int left = std::min(x, o.x), top = std::min(y, o.y);
    int right = std::max(x + width, o.x + o.width), bottom = std::max(y + height, o.y + o.height);
    return {left, top, right - left, bottom - top};
  }
  Rect moved(int dx, int dy) const { return {x + dx, y + dy, width, height}; }
  bool operator==(const Rect&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  }
};

struct Image : x::Pixels {
  // Drawn (not fully transparent) and mostly red: the recording pill's
  // signal colour.
  bool is_signal(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return p[3] > 0 && p[0] > 150 && p[0] > p[1] + 60 && p[0] > p[2] + 30;
  }

  // The box of the drawn pixels, not fully transparent; empty when none is.
  Rect drawn_box() const {
    int top = height, bottom = -1, left = width, right = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] > 0) {
          top = std::min(top, y), bottom = std::max(bottom, y);
          left = std::min(left, x), right = std::max(right, x);
        }
    if (bottom < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
  }

  // Signal-coloured pixels inside the pill, clear of its edge and rounded
  // ends and off the middle rows where silent bars lie: bars a level has
  // raised.
  int raised_bar_pixels() const {
    const Rect pill = drawn_box();
    if (pill.height == 0) return 0;
    const int middle = pill.y + (pill.height - 1) / 2;
    int count = 0;
    for (int y = pill.y + 5; y <= pill.y + pill.height - 6; ++y)
      for (int x = pill.x + 20; x <= pill.x + pill.width - 21; ++x)
        if (std::abs(y - middle) > 3 && is_signal(x, y)) ++count;
    return count;
  }

  // Pixels inside the pill, clear of its edge and rounded ends, that nothing
  // drew: the pill's face must show wholly around and between its bars (a
  // window that paints the bars over an empty copy of its page leaves holes
  // there).
  int holes_in_face() const {
    const Rect pill = drawn_box();
    int count = 0;
    for (int y = pill.y + 5; y <= pill.y + pill.height - 6; ++y)
      for (int x = pill.x + 20; x <= pill.x + pill.width - 21; ++x) count += at(x, y)[3] == 0;
    return count;
  }

  // Drawn dark grey: the cancel button's face.
  bool is_grey(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return p[3] > 0 && p[0] >= 25 && p[0] <= 60 && std::abs(p[0] - p[1]) < 8 &&
           std::abs(p[0] - p[2]) < 8;
  }

  // Width of the widest drawn row: the pill is 120 wide once fully grown.
  int drawn_width() const {
    int widest = 0;
    for (int y = 0; y < height; ++y) {
      int left = -1, right = -1;
      for (int x = 0; x < width; ++x)
        if (rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] > 0) {
          if (left < 0) left = x;
          right = x;
        }
      if (left >= 0) widest = std::max(widest, right - left + 1);
    }
    return widest;
  }
  int drawn_pixels() const {
    int count = 0;
    for (size_t i = 3; i < rgba.size(); i += 4) count += rgba[i] > 0;
    return count;
  }
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }

  // Pixels of the themes' colours, bright or, half transparent on a screen
  // that does not blend, darkened: the red of an error toast's title and
  // icon and of the recording pill, the light blue of the dark theme's
  // primary colour (an info toast's icon, the loading pill).
  int red_pixels() const {
    return count(
        [](const uint8_t* p) { return p[0] >= 80 && p[0] > 2 * p[1] && p[0] * 10 > 14 * p[2]; });
  }
  int blue_pixels() const {
    return count(
        [](const uint8_t* p) { return p[2] >= 100 && p[2] * 10 > 13 * p[0] && p[1] > p[0]; });
  }
  int count(const std::function<bool(const uint8_t*)>& is) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += is(at(x, y));
    return n;
  }

  // Where this screen image differs from `before`, of the same area: the
  // pixels an overlay put there.
  Rect changed_from(const Image& before, int* outside = nullptr, const Rect* allowed = nullptr,
                    int margin = 0) const {
    Rect box;
    int out = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        if (std::memcmp(at(x, y), before.at(x, y), 3) == 0) continue;
        box = box.united({x, y, 1, 1});
        if (allowed && !allowed->contains(x, y, margin)) ++out;
      }
    if (outside) *outside = out;
    return box;
  }
  int changed_inside(const Image& before, const Rect& r) const {
    int n = 0;
    for (int y = std::max(0, r.y); y < std::min(height, r.y + r.height); ++y)
      for (int x = std::max(0, r.x); x < std::min(width, r.x + r.width); ++x)
        n += std::memcmp(at(x, y), before.at(x, y), 3) != 0;
    return n;
  }

  int differing_pixels(const Image& other) const {
    if (other.rgba.size() != rgba.size()) return static_cast<int>(rgba.size() / 4);
    int count = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
      if (std::memcmp(&rgba[i], &other.rgba[i], 4) != 0) ++count;
    return count;
  }
};

// The X side of the application under test: its windows found by title and
// by the HOME of this run (so another test's application never matches).
class XScreen {
 public:
  explicit XScreen(std::string home) : home_(std::move(home)), display_(XOpenDisplay(nullptr)) {
    testing::keep_going_on_x_errors();
  }
  ~XScreen() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  ::Window find(const std::string& title) {
    return x::find_titled(display_, DefaultRootWindow(display_), title,
                          [&](x::XWindow, unsigned long pid) { return ours(pid); });
  }

  bool viewable(::Window w) { return x::viewable(display_, w); }

  // The window's area on the root window, mapped or not.
  Rect on_root(::Window w) {
    const x::Area a = x::on_root(display_, w);
    return {a.x, a.y, a.width, a.height};
  }

  // The window's X bounding shape, in its own coordinates: what of it can
  // show at all.
  std::vector<Rect> bounding_shape(::Window w) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, w, ShapeBounding, &count, &ordering);
    std::vector<Rect> out;
    for (int i = 0; i < count; ++i)
      out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects) XFree(rects);
    return out;
  }

  // What the screen shows in `area`, whatever window it belongs to.
  std::optional<Image> screen(const Rect& area) {
    auto pixels = x::screen(display_, {area.x, area.y, area.width, area.height});
    if (!pixels) return std::nullopt;
    return Image{std::move(*pixels)};
  }

  // A desktop of one plain colour, so a dark box cannot pass for it.
  void paint_desktop(unsigned long rgb) {
    if (!display_) return;
    XSetWindowBackground(display_, DefaultRootWindow(display_), rgb);
    XClearWindow(display_, DefaultRootWindow(display_));
    XSync(display_, False);
  }
  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  void iconify(::Window w) {
    XIconifyWindow(display_, w, DefaultScreen(display_));
    XSync(display_, False);
  }
  void move_resize(::Window w, const Rect& to) {
    XMoveResizeWindow(display_, w, to.x, to.y, static_cast<unsigned>(to.width),
                      static_cast<unsigned>(to.height));
    XSync(display_, False);
  }
  // The window manager's active window, none when no window is.
  ::Window active_window() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    ::Window out = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &rest, &data) == Success &&
        data && count == 1)
      out = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
  }

  // The window's own pixels, with their alpha.
  std::optional<Image> capture(::Window w) {
    auto pixels = x::window_contents(display_, w);
    if (!pixels) return std::nullopt;
    return Image{std::move(*pixels)};
  }

 private:
  // A process of this run: its HOME is this run's.
  bool ours(unsigned long pid) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ, entry, '\0'))
      if (entry == "HOME=" + home_) return true;
    return false;
  }

  std::string home_;
  Display* display_;
};

fs::path artifacts_dir() {
  fs::path dir = fs::path(LORVO_BINARY).parent_path().parent_path() / "artifacts";
  fs::create_directories(dir);
  return dir;
}

// Writes the PNG and prints where it went.
bool save_png(const Image& image, const std::string& name) {
  auto png = platform::icon::encode_png(image.width, image.height, image.rgba);
  if (!png) return false;
  fs::path path = artifacts_dir() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  if (!out) return false;
  std::printf("[artifact] %s\n", path.c_str());
  return true;
}

class PillE2E : public AppE2ETest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.open()) << "no X display";
    start_app(app_environment());
    if (HasFatalFailure()) return;
    // The gate opens once the user and the preferences are loaded, which
    // the pill needs through the mirror.
    ASSERT_TRUE(
        session_->wait_for("!!window.__lorvoStore && window.__lorvoStore.getState().initialized"));
  }

  virtual std::map<std::string, std::string> app_environment() { return home_.environment(); }

  void TearDown() override {
    x_.paint_desktop(0);
    if (session_) {
      invoke_in_page(*session_, "stop_recording");
      invoke_in_page(*session_, "set_phase", {{"phase", "idle"}});
    }
    AppE2ETest::TearDown();
  }

  ::Window window(const std::string& title) {
    ::Window w = 0;
    eventually([&] { return (w = x_.find(title)) != 0; }, std::chrono::seconds(10));
    return w;
  }

  // Speech has reached the recording once the pill on screen holds bars
  // its levels raised off the floor.
  bool pill_shows_raised_bars() {
    ::Window pill = window("pill-overlay");
    if (pill == 0) return false;
    return eventually(
        [&] {
          auto shot = x_.capture(pill);
          return shot && shot->raised_bar_pixels() > 45;
        },
        std::chrono::seconds(20));
  }

  // Cards sent before the toast page listens are not heard; on a loaded
  // machine its page may still be starting when the main window is ready.
  bool toast_page_listens() {
    std::string handle;
    eventually([&] { return !(handle = find_window(*session_, "toast-overlay")).empty(); },
               std::chrono::seconds(20));
    if (handle.empty()) return false;
    auto main = session_->current_window();
    if (!main || !session_->switch_to_window(handle)) return false;
    bool ready =
        session_->wait_for("document.documentElement.dataset.overlayReady === 'true'", 30000);
    (void)session_->switch_to_window(*main);
    return ready;
  }

  // A plain desktop under the overlays: the main window iconified, the root
  // window one colour.
  void clear_the_desktop() {
    x_.paint_desktop(kDesktop);
    ::Window main = window("Lorvo");
    ASSERT_NE(main, 0u) << "no main window";
    x_.iconify(main);
    ASSERT_TRUE(eventually([&] { return !x_.viewable(main); }, std::chrono::seconds(10)))
        << "the main window stayed on the desktop";
  }

  // The idle toast window over a bare desktop: its window, its place on
  // the screen and what the screen shows there without it. Fails the test
  // (fatally) where any of it is missing.
  struct IdleToast {
    ::Window window = 0;
    Rect area;
    std::optional<Image> desktop;
  };
  IdleToast idle_toast_over_a_bare_desktop() {
    IdleToast idle;
    idle.window = window("toast-overlay");
    [&] {
      ASSERT_NE(idle.window, 0u) << "no toast window";
      ASSERT_TRUE(toast_page_listens()) << "the toast page never listened for cards";
      clear_the_desktop();
      if (HasFatalFailure()) return;
      ASSERT_TRUE(eventually([&] { return !x_.viewable(idle.window); }, std::chrono::seconds(10)))
          << "the toast window is mapped without a card";
      idle.area = x_.on_root(idle.window);
      idle.desktop = bare_desktop(idle.area);
      ASSERT_TRUE(idle.desktop) << "the desktop under the toast never came bare";
    }();
    return idle;
  }

  // The screen in `area` once it has shown nothing but the desktop for a
  // second (the window manager animates the main window's iconifying).
  std::optional<Image> bare_desktop(const Rect& area) {
    std::optional<Image> shot;
    auto bare_since = std::chrono::steady_clock::now();
    eventually(
        [&] {
          shot = x_.screen(area);
          const auto now = std::chrono::steady_clock::now();
          if (!shot) return false;
          const uint8_t* p = shot->at(0, 0);
          const unsigned long rgb = p[0] << 16 | p[1] << 8 | p[2];
          const bool bare = rgb == kDesktop && shot->count([&](const uint8_t* q) {
            return std::memcmp(q, p, 3) != 0;
          }) == 0;
          if (!bare) bare_since = now;
          return bare && now - bare_since >= std::chrono::seconds(1);
        },
        std::chrono::seconds(15));
    return shot;
  }

  // Runs `script` in the page of the overlay `page`.
  Result<json> in_overlay(const std::string& page, const std::string& script) {
    std::string handle = find_window(*session_, page);
    if (handle.empty()) return fail("no window shows " + page);
    auto main = session_->current_window();
    if (!main) return fail(main.error());
    if (auto switched = session_->switch_to_window(handle); !switched)
      return fail(switched.error());
    auto out = session_->execute(script);
    (void)session_->switch_to_window(*main);
    return out;
  }

  // The area the elements `selectors` take in the overlay's page, united.
  // Runs `script` in the overlay page until it answers an object, which goes
  // to `out`; false when none came within ten seconds.
  bool read_object(const std::string& page, const std::string& script, json& out) {
    return eventually(
        [&] {
          auto read = in_overlay(page, script);
          if (!read || !read->is_object()) return false;
          out = *read;
          return true;
        },
        std::chrono::seconds(10));
  }

  std::optional<Rect> drawn_parts(const std::string& page, const std::string& selectors) {
    auto rect = in_overlay(
        page, "let b = null; for (const e of document.querySelectorAll(" + json(selectors).dump() +
                  ")) { const r = e.getBoundingClientRect(); if (!r.width) continue;"
                  " b = b ? {l: Math.min(b.l, r.left), t: Math.min(b.t, r.top),"
                  " r: Math.max(b.r, r.right), b: Math.max(b.b, r.bottom)}"
                  " : {l: r.left, t: r.top, r: r.right, b: r.bottom}; } return b;");
    if (!rect || !rect->is_object()) return std::nullopt;
    auto l = static_cast<int>(std::floor((*rect)["l"].get<double>()));
    auto t = static_cast<int>(std::floor((*rect)["t"].get<double>()));
    auto r = static_cast<int>(std::ceil((*rect)["r"].get<double>()));
    auto b = static_cast<int>(std::ceil((*rect)["b"].get<double>()));
    return Rect{l, t, r - l, b - t};
  }

  // The toast page shows its card.
  bool toast_at_rest() {
    return eventually(
        [&] {
          auto rest =
              in_overlay("toast-overlay", "return document.querySelector('#toast-card') !== null;");
          return rest && *rest == json(true);
        },
        std::chrono::seconds(15));
  }

  void send_toast(const std::string& title, const std::string& type, int duration = 20000) {
    json toast = {{"id", "toast-" + std::to_string(++toasts_) + "-e2e"},
                  {"title", title},
                  {"message", "The same message on every card."},
                  {"toastType", type},
                  {"duration", duration}};
    auto sent = invoke_in_page(
        *session_, "plugin:event|emit_to",
        {{"target", "toast-overlay"}, {"event", "toast"}, {"payload", {{"toast", toast}}}});
    ASSERT_EQ(sent, json({{"ok", nullptr}})) << sent.dump();
  }
  void dismiss_toast() {
    auto sent = invoke_in_page(
        *session_, "plugin:event|emit_to",
        {{"target", "toast-overlay"}, {"event", "dismiss-toast"}, {"payload", json::object()}});
    ASSERT_EQ(sent, json({{"ok", nullptr}})) << sent.dump();
  }

  static constexpr unsigned long kDesktop = 0x4F7A3A;  // neither red nor blue
  int toasts_ = 0;
  XScreen x_{(home_.root() / "home").string()};
};

TEST_F(PillE2E, the_pill_shows_moving_levels_during_a_recording_and_hides_after_it) {
  ::Window pill = window("pill-overlay");
  ASSERT_NE(pill, 0u) << "no pill window";
  // Idle with the default "while active" setting: the page hides the window
  // the setup step showed.
  EXPECT_TRUE(eventually([&] { return !x_.viewable(pill); }, std::chrono::seconds(10)))
      << "the idle pill stayed on screen";

  auto started = invoke_in_page(*session_, "start_recording", json::object());
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  auto phase = invoke_in_page(*session_, "set_phase", {{"phase", "recording"}});
  ASSERT_TRUE(phase.contains("ok")) << phase.dump();

  ASSERT_TRUE(eventually([&] { return x_.viewable(pill); }, std::chrono::seconds(10)))
      << "the pill did not show for the recording";
  // The first shot: the pill grown to its recording size with bars raised
  // by speech (the microphone pauses between sentences). The second, some
  // 24 frames later, holds a wholly new bar history.
  std::optional<Image> first;
  int best = 0;
  bool drawn = eventually(
      [&] {
        first = x_.capture(pill);
        if (!first || first->drawn_width() < 120) return false;
        best = std::max(best, first->raised_bar_pixels());
        return first->raised_bar_pixels() > 45;
      },
      std::chrono::seconds(20));
  if (!drawn && first) save_png(*first, "pill-recording-unraised.png");
  ASSERT_TRUE(drawn) << "the recording pill never raised its bars (best " << best << ")";
  // The waveform moves with the microphone's levels: a later shot differs.
  std::optional<Image> second;
  eventually(
      [&] {
        second = x_.capture(pill);
        return second && first->differing_pixels(*second) > 10;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(second);
  ASSERT_TRUE(save_png(*first, "pill-recording-1.png"));
  ASSERT_TRUE(save_png(*second, "pill-recording-2.png"));
  EXPECT_GT(first->differing_pixels(*second), 10) << "the waveform did not move between the shots";
  EXPECT_EQ(first->holes_in_face(), 0) << "the pill's face does not show around its bars";
  EXPECT_EQ(second->holes_in_face(), 0) << "the pill's face does not show around its moved bars";

  ASSERT_TRUE(invoke_in_page(*session_, "stop_recording").contains("ok"));
  ASSERT_TRUE(invoke_in_page(*session_, "set_phase", {{"phase", "idle"}}).contains("ok"));
  EXPECT_TRUE(eventually([&] { return !x_.viewable(pill); }, std::chrono::seconds(5)))
      << "the pill stayed on screen after the recording";
}

// The bars are painted over the pill's page, yet stay out from under the
// cancel button a hovered pill shows on its corner, as under the page's own
// drawing: while speech raises the bars at the pill's right end up to the
// button's edge, none of the button's inside shows the signal colour.
TEST_F(PillE2E, a_hovered_recording_pill_keeps_its_bars_out_from_under_the_cancel_button) {
  ::Window pill = window("pill-overlay");
  ASSERT_NE(pill, 0u) << "no pill window";
  ASSERT_TRUE(invoke_in_page(*session_, "start_recording", json::object()).contains("ok"));
  ASSERT_TRUE(invoke_in_page(*session_, "set_phase", {{"phase", "recording"}}).contains("ok"));
  ASSERT_TRUE(eventually([&] { return x_.viewable(pill); }, std::chrono::seconds(10)))
      << "the pill did not show for the recording";
  std::optional<Rect> body;
  ASSERT_TRUE(eventually(
      [&] { return (body = drawn_parts("pill-overlay", "#pill")) && body->width >= 120; },
      std::chrono::seconds(10)))
      << "the pill never grew";
  const Rect at = x_.on_root(pill);
  x_.move_pointer(at.x + body->x + body->width / 2, at.y + body->y + body->height / 2);
  std::optional<Rect> cancel;
  ASSERT_TRUE(
      eventually([&] { return (cancel = drawn_parts("pill-overlay", "#pill-cancel")).has_value(); },
                 std::chrono::seconds(10)))
      << "the hovered pill never showed its cancel button";
  // The button's inside, clear of its anti-aliased rim. A bar stands
  // centred on the pill's middle, so its lower end shows how high it
  // reaches even where the button hides its upper end.
  const int cx = cancel->x + cancel->width / 2, cy = cancel->y + cancel->height / 2;
  const int inside = cancel->width / 2 - 2;
  const int middle = body->y + body->height / 2;
  int reached = 0, shots = 0;
  eventually(
      [&] {
        auto shot = x_.capture(pill);
        if (!shot) return false;
        // Only a shot that shows the button (its dark grey) counts.
        int under = 0, grey = 0;
        for (int y = cy - inside; y <= cy + inside; ++y)
          for (int x = cx - inside; x <= cx + inside; ++x) {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > inside * inside) continue;
            if (shot->is_signal(x, y)) ++under;
            if (shot->is_grey(x, y)) ++grey;
          }
        if (grey < 20) return false;
        ++shots;
        bool reaches = false;
        for (int x = cx - inside; x <= std::min(cx + inside, body->x + body->width - 8); ++x) {
          // The bar's run down from the middle, short of the pill's edge.
          int lowest = -1;
          for (int y = middle; y <= body->y + body->height - 4 && shot->is_signal(x, y); ++y)
            lowest = y;
          const int top = 2 * middle - lowest;
          if (lowest >= 0 && (x - cx) * (x - cx) + (top - cy) * (top - cy) <= inside * inside)
            reaches = true;
        }
        if (under > 0) (void)save_png(*shot, "pill-bars-under-cancel.png");
        EXPECT_EQ(under, 0) << "bars painted over the cancel button";
        if (reaches) ++reached;
        return under > 0 || reached >= 1;
      },
      std::chrono::seconds(60));
  // A quiet microphone (a loaded machine's may deliver little) never raises
  // a bar that high: then nothing was shown either way.
  if (reached == 0)
    GTEST_SKIP() << "speech never raised the bars up into the cancel button in " << shots
                 << " shots";
  x_.move_pointer(0, 0);
}

TEST_F(PillE2E, a_toast_shows_in_its_overlay) {
  ::Window toast = window("toast-overlay");
  ASSERT_NE(toast, 0u) << "no toast window";
  ASSERT_TRUE(toast_page_listens()) << "the toast page never listened for cards";
  auto sent = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const toast = { id: "toast-" + Date.now() + "-e2e", title: "Recording failed",
                    message: "No input device is available.", toastType: "error", duration: 20000 };
    window.__LORVO__.invoke("plugin:event|emit_to", { target: "toast-overlay", event: "toast", payload: { toast } })
      .then(() => done(true), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(*sent, json(true));

  std::optional<Image> shot;
  ASSERT_TRUE(eventually(
      [&] {
        shot = x_.capture(toast);
        return shot && shot->drawn_pixels() > 334 * 40;
      },
      std::chrono::seconds(10)))
      << "the toast card was never drawn";
  ASSERT_TRUE(toast_at_rest()) << "the toast card never came to rest";
  shot = x_.capture(toast);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(save_png(*shot, "toast.png"));
}

// Captures the screen in `area` as fast as it can for `within`, handing
// each frame to `frame` until it answers true.
bool watch_screen(XScreen& x, const Rect& area, std::chrono::milliseconds within,
                  const std::function<bool(const Image&)>& frame) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    auto shot = x.screen(area);
    if (shot && frame(*shot)) return true;
  }
  return false;
}

Rect extents(const std::vector<Rect>& rects, long* area = nullptr) {
  Rect box;
  long total = 0;
  for (const auto& r : rects) {
    box = box.united(r);
    total += static_cast<long>(r.width) * r.height;
  }
  if (area) *area = total;
  return box;
}

TEST_F(PillE2E, a_toast_shows_nothing_but_its_card_and_leaves_nothing_when_it_ends) {
  const IdleToast idle = idle_toast_over_a_bare_desktop();
  if (HasFatalFailure()) return;
  const ::Window toast = idle.window;
  const Rect area = idle.area;
  const auto& before = idle.desktop;

  send_toast("Recording failed", "error");
  // The card shows at rest and whole from its first frame on screen, and
  // every frame shows the card alone.
  std::vector<Image> coming;
  ASSERT_TRUE(watch_screen(x_, area, std::chrono::seconds(15), [&](const Image& frame) {
    if (frame.red_pixels() <= 20) return false;
    coming.push_back(frame);
    return coming.size() >= 40;
  })) << "the toast card never reached the screen";
  ASSERT_TRUE(toast_at_rest()) << "the toast card never came to rest";
  auto card = drawn_parts("toast-overlay", "#toast-card");
  ASSERT_TRUE(card) << "no card in the toast page";
  const int card_pixels = card->width * card->height;
  std::optional<Image> shot = x_.screen(area);
  ASSERT_TRUE(shot);
  const Rect at_rest = shot->changed_from(*before);
  const Rect first = coming.front().changed_from(*before);
  EXPECT_EQ(first, at_rest) << "the first frame on screen is not the card at rest";
  int boxed_in = 0, dark_in = 0;
  for (const auto& frame : coming) {
    int outside = 0;
    frame.changed_from(*before, &outside, &*card, 1);
    boxed_in += outside > 0;
    // Black where the card's transparent rest would stand without its shape.
    dark_in += frame.count([](const uint8_t* p) { return p[0] + p[1] + p[2] < 24; }) > 40;
  }
  EXPECT_EQ(boxed_in, 0) << boxed_in << " of " << coming.size()
                         << " first frames drew outside the card " << *card;
  EXPECT_EQ(dark_in, 0) << dark_in << " of " << coming.size()
                        << " first frames showed a black area";
  (void)save_png(coming.front(), "toast-coming-in.png");

  // A second of frames: the card whole, and not one pixel around it.
  int frames = 0, boxed = 0, partial = 0;
  watch_screen(x_, area, std::chrono::seconds(1), [&](const Image& frame) {
    int outside = 0;
    frame.changed_from(*before, &outside, &*card, 1);
    boxed += outside > 0;
    partial += frame.changed_inside(*before, *card) < card_pixels * 9 / 10;
    shot = frame;
    return ++frames >= 100;
  });
  EXPECT_TRUE(save_png(*shot, "toast-on-screen.png"));
  EXPECT_EQ(boxed, 0) << boxed << " of " << frames << " frames drew outside the card " << *card;
  EXPECT_EQ(partial, 0) << partial << " of " << frames << " frames did not draw the card whole";
  long shaped = 0;
  Rect shape = extents(x_.bounding_shape(toast), &shaped);
  EXPECT_TRUE(card->contains(shape.x, shape.y, 1) &&
              card->contains(shape.x + shape.width - 1, shape.y + shape.height - 1, 1))
      << "the window's shape " << shape << " reaches beyond the card " << *card;
  EXPECT_GT(shaped, card_pixels * 9 / 10) << "the window's shape leaves out the card";

  dismiss_toast();
  // It leaves a tenth of its height lower, shrinking and fading.
  const Rect way_out{card->x - 1, card->y - 1, card->width + 2,
                     card->height + card->height / 10 + 3};
  int left_over = 0;
  bool unmapped = eventually(
      [&] {
        auto frame = x_.screen(area);
        int outside = 0;
        if (frame) frame->changed_from(*before, &outside, &way_out, 0);
        left_over += outside > 0;
        return !x_.viewable(toast);
      },
      std::chrono::seconds(5));
  EXPECT_TRUE(unmapped) << "the toast window stayed mapped after its card ended";
  EXPECT_EQ(left_over, 0) << "the ending card drew outside itself";
  shot = x_.screen(area);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->differing_pixels(*before), 0) << "the ended card left pixels on the desktop";
}

TEST_F(PillE2E, a_toast_window_shown_again_shows_the_new_card_from_its_first_frame) {
  const IdleToast idle = idle_toast_over_a_bare_desktop();
  if (HasFatalFailure()) return;
  const ::Window toast = idle.window;
  const Rect area = idle.area;
  const auto& before = idle.desktop;

  // Cards of alternating looks: an error's red title and icon, an info
  // card's blue icon. Each one's first frame on screen is already its own.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("card " + std::to_string(round + 1));
    const bool error = round % 2 == 0;
    send_toast(error ? "Recording failed" : "Copied", error ? "error" : "info");
    std::optional<Image> first;
    int frames = 0, stale = 0;
    bool shown = watch_screen(x_, area, std::chrono::seconds(15), [&](const Image& frame) {
      if (frame.differing_pixels(*before) == 0) return false;
      if (!first) first = frame;
      stale += (error ? frame.blue_pixels() : frame.red_pixels()) > 10;
      return ++frames >= 30;
    });
    ASSERT_TRUE(shown) << "the card never reached the screen";
    EXPECT_GT(error ? first->red_pixels() : first->blue_pixels(), 20)
        << "the first frame on screen is not the new card";
    EXPECT_EQ(stale, 0) << stale << " of " << frames << " frames showed the card before";
    if (HasFailure())
      (void)save_png(*first, "toast-first-frame-" + std::to_string(round + 1) + ".png");
    dismiss_toast();
    ASSERT_TRUE(eventually([&] { return !x_.viewable(toast); }, std::chrono::seconds(5)))
        << "the toast window stayed mapped after its card ended";
    auto after = x_.screen(area);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->differing_pixels(*before), 0) << "the ended card left pixels on the desktop";
  }

  // A card replaced while on screen never comes back.
  send_toast("Recording failed", "error");
  ASSERT_TRUE(watch_screen(x_, area, std::chrono::seconds(15),
                           [&](const Image& frame) { return frame.red_pixels() > 20; }));
  send_toast("Copied", "info");
  bool replaced = false;
  int back = 0;
  watch_screen(x_, area, std::chrono::seconds(3), [&](const Image& frame) {
    if (frame.blue_pixels() > 20) replaced = true;
    if (replaced && frame.red_pixels() > 10) ++back;
    return false;
  });
  EXPECT_TRUE(replaced) << "the second card never showed";
  EXPECT_EQ(back, 0) << "the replaced card came back on screen";
}

TEST_F(PillE2E, a_toast_sent_while_the_toast_page_loads_shows_once_it_is_ready_for_its_whole_time) {
  const IdleToast idle = idle_toast_over_a_bare_desktop();
  if (HasFatalFailure()) return;
  const Rect area = idle.area;

  using Clock = std::chrono::steady_clock;
  // The times the card is on screen, from its appearance to its going.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> shown;
  std::optional<Image> card_shot;
  // The reload and the toast race: a page that reloads before the toast
  // goes out shows it as any page does, so that try proves nothing here and
  // the scene is played again.
  bool sent_while_loading = false;
  for (int attempt = 0; attempt < 3 && !sent_while_loading; ++attempt) {
    if (attempt > 0) {
      ASSERT_TRUE(toast_page_listens()) << "the reloaded toast page never listened";
    }
    // "main" notes when the toast page announces itself.
    ASSERT_TRUE(session_->execute(
        "window.__toastReady = []; window.__LORVO__.addListener('overlay_ready', (e) => {"
        " if (e.payload && e.payload.windowLabel === 'toast-overlay')"
        " window.__toastReady.push(Date.now()); }); return true;"));
    ASSERT_TRUE(in_overlay("toast-overlay",
                           "window.__beforeReload = true; setTimeout(() => location.reload(), 0);"
                           " return true;"));
    // The pill's "next tone" arrow while one tone is active: "main" says so
    // in a toast of the default time.
    auto sent = session_->execute(
        "const at = Date.now(); window.__LORVO__.invoke('plugin:event|emit_to',"
        " {target: 'main', event: 'tone-switch-forward', payload: {}}); return at;");
    ASSERT_TRUE(sent && sent->is_number()) << (sent ? sent->dump() : sent.error());
    const double sent_at = sent->get<double>();

    shown.clear();
    bool on_screen = false;
    watch_screen(x_, area, std::chrono::seconds(30), [&](const Image& frame) {
      const auto now = Clock::now();
      const bool card = frame.blue_pixels() > 20;
      if (card && !on_screen) {
        shown.push_back({now, now});
        card_shot = frame;
      }
      if (card) shown.back().second = now;
      on_screen = card;
      // Done once a showing of its whole time has been gone a second: a
      // showing cut short by the reload is followed by the reloaded page's.
      return !shown.empty() && !card && now - shown.back().second > std::chrono::seconds(1) &&
             shown.back().second - shown.back().first >= std::chrono::milliseconds(3000 - 250);
    });
    ASSERT_FALSE(shown.empty()) << "the toast sent while its page loaded never reached the screen";

    auto ready = session_->execute("return window.__toastReady;");
    ASSERT_TRUE(ready && ready->is_array()) << (ready ? ready->dump() : ready.error());
    ASSERT_FALSE(ready->empty()) << "the reloaded toast page never announced itself";
    sent_while_loading = ready->back().get<double>() >= sent_at;
  }
  ASSERT_TRUE(sent_while_loading)
      << "in three tries the toast page was ready before the toast went out";
  (void)save_png(*card_shot, "toast-after-load.png");
  auto title = in_overlay("toast-overlay",
                          "return window.__beforeReload ? 'the page before the reload'"
                          " : (document.querySelector('#toast-title') || {}).textContent || '';");
  ASSERT_TRUE(title) << title.error();
  // The card has ended by now; the reloaded page keeps no card.
  EXPECT_EQ(*title, json("")) << "the toast page that showed the card is not the reloaded one";

  // Its time, 3 s, starts once it is on screen: the last showing (the page
  // before the reload may have caught the card for a moment) lasts it all.
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::string showings;
  for (const auto& [from, to] : shown)
    showings +=
        " " + std::to_string(ms(from - shown.front().first)) + "+" + std::to_string(ms(to - from));
  EXPECT_GE(ms(shown.back().second - shown.back().first), 3000 - 250)
      << "the card left the screen before its time was up; its showings (start+length, ms):"
      << showings;
}

TEST_F(PillE2E, a_shown_pill_draws_only_the_pill_and_never_the_look_of_its_last_showing) {
  ::Window pill = window("pill-overlay");
  ASSERT_NE(pill, 0u) << "no pill window";
  ASSERT_TRUE(eventually([&] { return !x_.viewable(pill); }, std::chrono::seconds(10)))
      << "the idle pill stayed on screen";
  clear_the_desktop();
  if (HasFatalFailure()) return;
  const Rect area = x_.on_root(pill);
  auto before = bare_desktop(area);
  ASSERT_TRUE(before) << "the desktop under the pill never came bare";
  auto phase = [&](const char* name) {
    auto set = invoke_in_page(*session_, "set_phase", {{"phase", name}});
    ASSERT_TRUE(set.contains("ok")) << set.dump();
  };
  const std::string parts =
      "#pill, #pill-cancel, #pill-typing, #pill-style-chip, #pill-translation-chip";

  // The first showing ends in the loading look (blue).
  phase("recording");
  std::optional<Image> recording;
  bool recorded = eventually(
      [&] {
        recording = x_.screen(area);
        return recording && recording->red_pixels() > 50;
      },
      std::chrono::seconds(15));
  if (recording) (void)save_png(*recording, "pill-recording-on-screen.png");
  ASSERT_TRUE(recorded) << "the recording pill never reached the screen (" << area << ", "
                        << (recording ? recording->red_pixels() : -1) << " red)";
  phase("loading");
  std::optional<Image> shot;
  ASSERT_TRUE(eventually(
      [&] {
        shot = x_.screen(area);
        return shot && shot->blue_pixels() > 50 && shot->red_pixels() == 0;
      },
      std::chrono::seconds(10)))
      << "the loading pill never reached the screen";
  // Past its transitions: nothing in the pill's page still moves.
  ASSERT_TRUE(eventually(
      [&] {
        auto still =
            in_overlay("pill-overlay",
                       "return document.getAnimations().every((a) => a.playState !== 'running');");
        return still && *still == json(true);
      },
      std::chrono::seconds(10)))
      << "the loading pill never came to rest";
  auto drawn = drawn_parts("pill-overlay", parts);
  ASSERT_TRUE(drawn) << "no pill in the pill page";
  shot = x_.screen(area);
  ASSERT_TRUE(shot);
  int outside = 0;
  Rect changed = shot->changed_from(*before, &outside, &*drawn, 4);  // and its soft glow
  EXPECT_TRUE(save_png(*shot, "pill-loading-on-screen.png"));
  EXPECT_EQ(outside, 0) << "pixels outside the pill " << *drawn << " are drawn: " << changed;
  EXPECT_GT(shot->changed_inside(*before, *drawn), drawn->width * drawn->height * 8 / 10)
      << "the pill is not drawn whole";
  phase("idle");
  ASSERT_TRUE(eventually([&] { return !x_.viewable(pill); }, std::chrono::seconds(5)))
      << "the pill stayed mapped after the dictation";
  shot = x_.screen(area);
  EXPECT_EQ(shot->differing_pixels(*before), 0) << "the hidden pill left pixels on the desktop";

  // The next showing is a recording (red) from its first frame on. The
  // pill fades in over 100 ms while it grows, so the first frames may be too
  // faint to show a colour: the first that shows one must be the recording's.
  phase("recording");
  std::optional<Image> first;
  int frames = 0, stale = 0;
  ASSERT_TRUE(watch_screen(x_, area, std::chrono::seconds(15), [&](const Image& frame) {
    if (frame.differing_pixels(*before) == 0) return false;
    if (!first && (frame.red_pixels() > 10 || frame.blue_pixels() > 10)) first = frame;
    stale += frame.blue_pixels() > 10;
    return ++frames >= 30 && first;
  })) << "the recording pill never reached the screen";
  EXPECT_GT(first->red_pixels(), 10) << "the first frame on screen is not the recording pill";
  EXPECT_EQ(stale, 0) << stale << " of " << frames << " frames showed the loading pill of before";
  if (HasFailure()) (void)save_png(*first, "pill-first-frame.png");
  phase("idle");
  ASSERT_TRUE(eventually([&] { return !x_.viewable(pill); }, std::chrono::seconds(5)));
}

// The assistant panel sits wholly inside the pill window in each of its
// sizes, and what the user presses there (the close button, the pill to
// talk, the typing button, the typing row) is on screen and not covered by
// anything else.
TEST_F(PillE2E, the_assistant_panel_and_its_buttons_lie_inside_the_pill_window_in_each_size) {
  ::Window pill = window("pill-overlay");
  ASSERT_NE(pill, 0u) << "no pill window";
  clear_the_desktop();
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    const char* setup;
    int window_height;
    int panel_height;
    std::vector<std::string> pressed;
  };
  const std::vector<std::string> voice = {"#pill-assistant-panel", "#pill-assistant-close", "#pill",
                                          "#pill-typing"};
  const Case cases[] = {
      {"empty", "d.assistantInputMode = 'voice';", 138, 120, voice},
      {"conversation",
       "d.assistantInputMode = 'voice'; d.pillConversationId = 'e2e-pill';"
       " d.chatMessageById['e2e-reply'] = {id: 'e2e-reply', conversationId: 'e2e-pill',"
       " role: 'assistant', content: 'Here is the answer.', createdAt: new Date().toISOString(),"
       " metadata: null};"
       " d.chatMessageIdsByConversationId['e2e-pill'] = ['e2e-reply'];",
       276, 258, voice},
      {"typing",
       "d.assistantInputMode = 'type';",
       360,
       338,
       {"#pill-assistant-panel", "#pill-assistant-close", "[data-testid=pill-typed-input]",
        "[data-testid=pill-typed-send]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = run_in_page(
        *session_,
        std::string("window.__lorvoStore.setState((d) => { d.activeRecordingMode = 'agent'; ") +
            c.setup + " }); return true;");
    ASSERT_EQ(set, json({{"ok", true}})) << set.dump();
    // Settled: the window took its size and the panel ended its growing.
    // Each part: its box and whether a press at its centre reaches it.
    json last;
    bool settled = eventually(
        [&] {
          // A draft in the typing row, so its send button takes presses.
          auto at =
              in_overlay("pill-overlay", "const parts = " + json(c.pressed).dump() + ";" + R"JS(
            const field = document.querySelector('[data-testid=pill-typed-input]');
            if (field && !field.value) {
              Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, 'a draft');
              field.dispatchEvent(new Event('input', {bubbles: true}));
              return null;
            }
            const panel = document.querySelector('#pill-assistant-panel');
            if (!panel) return null;
            const part = (selector) => {
              const e = document.querySelector(selector);
              if (!e) return null;
              const r = e.getBoundingClientRect();
              const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
              return {l: r.left, t: r.top, r: r.right, b: r.bottom, reached: !!hit && e.contains(hit)};
            };
            return {width: innerWidth, height: innerHeight, panel: part('#pill-assistant-panel'),
              parts: Object.fromEntries(parts.map((s) => [s, part(s)])),
              still: document.getAnimations().every((a) => a.playState !== 'running')};)JS");
          if (!at || !at->is_object() || !(*at)["panel"].is_object()) return false;
          last = *at;
          const auto& p = last["panel"];
          return last["height"] == c.window_height && last["still"] == true &&
                 std::lround(p["b"].get<double>() - p["t"].get<double>()) == c.panel_height;
        },
        std::chrono::seconds(15));
    ASSERT_TRUE(settled) << "the pill never settled at its size: " << last.dump();
    const double width = last["width"].get<double>(), height = last["height"].get<double>();
    for (const std::string& selector : c.pressed) {
      const json& b = last["parts"][selector];
      ASSERT_TRUE(b.is_object()) << selector << " is not drawn";
      EXPECT_TRUE(b["l"].get<double>() >= 0 && b["t"].get<double>() >= 0 &&
                  b["r"].get<double>() <= width && b["b"].get<double>() <= height)
          << selector << " leaves the window: " << b.dump();
      EXPECT_TRUE(b["reached"] == true) << "something covers " << selector << ": " << b.dump();
    }
    // On screen: the panel's black over most of the window (the page has
    // settled, but the window shows nothing until it is revealed).
    const auto black = [](const uint8_t* p) { return p[0] < 15 && p[1] < 15 && p[2] < 15; };
    const int most = c.panel_height * 300;
    std::optional<Image> shot, previous;
    EXPECT_TRUE(eventually(
        [&] {
          shot = x_.screen(x_.on_root(pill));
          return shot && shot->count(black) > most;
        },
        std::chrono::seconds(15)))
        << "the settled panel never reached the screen";
    // For a person to look at: the screen once it held still for half a
    // second.
    auto still_since = std::chrono::steady_clock::now();
    eventually(
        [&] {
          previous = std::move(shot);
          shot = x_.screen(x_.on_root(pill));
          const auto now = std::chrono::steady_clock::now();
          if (!shot || !previous || shot->width != previous->width ||
              shot->differing_pixels(*previous) != 0)
            still_since = now;
          return now - still_since >= std::chrono::milliseconds(500);
        },
        std::chrono::seconds(5));
    if (shot) (void)save_png(*shot, std::string("pill-assistant-") + c.name + ".png");
  }
}

// The interface in German, as LANG sets it for the whole desktop.
class LocalePillE2E : public PillE2E {
 protected:
  virtual std::string lang() const = 0;
  std::map<std::string, std::string> app_environment() override {
    auto env = home_.environment();
    env.erase("LANGUAGE");
    env.erase("LC_ALL");
    env.erase("LC_MESSAGES");
    env["LANG"] = lang();
    return env;
  }

  // The idle pill kept on screen, as a user sets it, and hovered till it
  // shows its label and its hotkey hint: their texts, how many lines each
  // takes, the label's size and whether each stays inside the pill or, by
  // 4 px, the window. A picture of it goes to `picture`.
  json hovered_idle_pill(const std::string& picture) {
    json read;
    [&] {
      ::Window pill = window("pill-overlay");
      ASSERT_NE(pill, 0u) << "no pill window";
      // The page reads its preferences at start.
      json prefs = invoke_in_page(*session_, "user_preferences_get",
                                  {{"args", {{"userId", "local-user-id"}}}})
                       .value("ok", json());
      if (!prefs.is_object()) prefs = json::object();
      prefs["userId"] = "local-user-id";
      prefs["dictationPillVisibility"] = "persistent";
      // A route that can transcribe (there is no local helper here): the
      // hint names the hotkey instead of what is missing.
      ASSERT_TRUE(invoke_in_page(*session_, "api_key_create",
                                 {{"apiKey",
                                   {{"id", "key-groq"},
                                    {"name", "Groq"},
                                    {"provider", "groq"},
                                    {"key", "gsk_test_key_0123456789"}}}})
                      .contains("ok"));
      prefs["transcriptionMode"] = "api";
      prefs["transcriptionApiKeyId"] = "key-groq";
      ASSERT_TRUE(invoke_in_page(*session_, "user_preferences_set", {{"preferences", prefs}})
                      .contains("ok"));
      ASSERT_TRUE(session_->execute(
          "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"));
      ASSERT_TRUE(
          session_->wait_for(std::string("!window.__beforeReload && ") + kMainInitialized, 30000));
      ASSERT_TRUE(eventually([&] { return x_.viewable(pill); }, std::chrono::seconds(10)))
          << "the persistent pill never showed";
      // The follower places the window once it shows and reads the pointer
      // at its own pace: the pointer goes to the drawn pill again until the
      // pill grows.
      const std::string grown = R"JS(
          const pill = document.querySelector('#pill'), hint = document.querySelector('#pill-style-chip');
          if (!pill || !hint || pill.textContent === '' || pill.getBoundingClientRect().width < 119.5) return null;
          const lines = (e) => {
            const range = document.createRange();
            range.selectNodeContents(e);
            return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top + r.height / 2))).size;
          };
          const range = document.createRange();
          range.selectNodeContents(pill);
          const p = pill.getBoundingClientRect(), t = range.getBoundingClientRect(), h = hint.getBoundingClientRect();
          return {
            text: pill.textContent, lines: lines(pill),
            inside: t.left >= p.left && t.right <= p.right && t.top >= p.top && t.bottom <= p.bottom,
            size: parseFloat(getComputedStyle(pill.firstElementChild || pill).fontSize),
            hint: hint.textContent, hintLines: lines(hint),
            hintInside: h.left >= 4 && h.right <= innerWidth - 4 && h.top >= 0 && h.bottom <= innerHeight &&
              hint.scrollWidth <= hint.clientWidth,
          };
        )JS";
      ASSERT_TRUE(eventually(
          [&] {
            if (auto body = drawn_parts("pill-overlay", "#pill")) {
              const Rect at = x_.on_root(pill);
              x_.move_pointer(at.x + body->x + body->width / 2, at.y + body->y + body->height / 2);
            }
            auto answer = in_overlay("pill-overlay", grown);
            if (!answer || !answer->is_object()) return false;
            read = *answer;
            return true;
          },
          std::chrono::seconds(20)))
          << "the hovered pill never grew to show its label";
      if (auto shot = x_.capture(pill)) (void)save_png(*shot, picture);
      x_.move_pointer(0, 0);
    }();
    return read;
  }
};

class GermanPillE2E : public LocalePillE2E {
 protected:
  std::string lang() const override { return "de_DE.UTF-8"; }
};

// French gives the pill's hotkey hint its longest text.
class FrenchPillE2E : public LocalePillE2E {
 protected:
  std::string lang() const override { return "fr_FR.UTF-8"; }
};

TEST_F(GermanPillE2E, a_failure_toast_over_a_terminal_holds_its_german_texts_whole) {
  ::Window toast = window("toast-overlay");
  ASSERT_NE(toast, 0u) << "no toast window";
  ASSERT_TRUE(toast_page_listens()) << "the toast page never listened for cards";
  const Rect area = x_.on_root(toast);

  // A terminal under the card, filling the screen around it.
  testing::RealXterm xterm(home_.root() / "xterm-received.txt");
  ASSERT_TRUE(xterm.wait_active()) << "xterm never became the active window";
  ::Window terminal = x_.active_window();
  ASSERT_NE(terminal, 0u);
  const Rect around{std::max(0, area.x - 60), std::max(0, area.y - 160), area.width + 120,
                    area.height + 200};
  x_.move_resize(terminal, around);
  ASSERT_TRUE(eventually(
      [&] {
        const Rect at = x_.on_root(terminal);
        return at.contains(area.x, area.y) &&
               at.contains(area.x + area.width - 1, area.y + area.height - 1);
      },
      std::chrono::seconds(10)))
      << "the terminal never came under the toast";

  // A dictation from the pill's button, started and stopped, with no way
  // to transcribe it (the local route has no helper here): it fails and
  // says so.
  ASSERT_TRUE(click_pill_dictate(*session_));
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().overlayPhase === 'recording'"))
      << "the dictation never started";
  ASSERT_TRUE(pill_shows_raised_bars()) << "no speech reached the recording";
  ASSERT_TRUE(click_pill_dictate(*session_));

  std::optional<Image> shot;
  ASSERT_TRUE(watch_screen(x_, area, std::chrono::seconds(15), [&](const Image& frame) {
    if (frame.red_pixels() <= 20) return false;
    shot = frame;
    return true;
  })) << "the failure toast never reached the screen";
  // Read while the card is still the current one (its time is 3 s).
  json texts;
  ASSERT_TRUE(read_object("toast-overlay", R"JS(
      const card = document.querySelector('#toast-card');
      const title = document.querySelector('#toast-title');
      const message = title && title.parentElement.nextElementSibling;
      const close = card && card.querySelector('button[aria-label]');
      if (!card || !title || !message || !close || !window.__lorvoStore.getState().currentToast) return null;
      const c = card.getBoundingClientRect(), t = title.getBoundingClientRect(),
            m = message.getBoundingClientRect(), x = close.getBoundingClientRect();
      const inside = (r) => r.left >= c.left && r.right <= c.right && r.top >= c.top && r.bottom <= c.bottom;
      return {
        title: title.textContent, message: message.textContent, close: close.getAttribute('aria-label'),
        titleCut: title.scrollWidth > title.clientWidth,
        messageCut: message.scrollHeight > message.clientHeight + 1,
        titleUnderClose: t.right > x.left && t.top < x.bottom && t.bottom > x.top,
        messageUnderClose: m.right > x.left && m.top < x.bottom && m.bottom > x.top,
        inCard: inside(t) && inside(m) && inside(x),
        inWindow: c.left >= 0 && c.top >= 0 && c.right <= innerWidth && c.bottom <= innerHeight,
      };
    )JS",
                          texts))
      << "the card never stood at rest in the toast page";
  const Rect wide{std::max(0, area.x - 60), std::max(0, area.y - 60), area.width + 120,
                  area.height + 100};
  auto desktop = x_.screen(wide);
  ASSERT_TRUE(desktop);
  EXPECT_TRUE(save_png(*desktop, "toast-german-over-xterm.png"));

  SCOPED_TRACE(texts.dump());
  EXPECT_EQ(texts["title"], "Transkription fehlgeschlagen");
  EXPECT_EQ(texts["message"],
            "Der Transkriptionshelfer für die lokale Transkription ist nicht installiert. "
            "Wählen Sie unter Transkription › Spracherkennung einen API-Schlüssel.")
      << "the card does not say in German what is missing and what to do";
  EXPECT_EQ(texts["close"], "Schließen");
  EXPECT_EQ(texts["titleCut"], false) << "the title is cut";
  EXPECT_EQ(texts["messageCut"], false) << "the message is cut";
  EXPECT_EQ(texts["titleUnderClose"], false) << "the title runs under the close button";
  EXPECT_EQ(texts["messageUnderClose"], false) << "the message runs under the close button";
  EXPECT_EQ(texts["inCard"], true) << "a text leaves the card";
  EXPECT_EQ(texts["inWindow"], true) << "the card leaves its window";
}

// German gives the idle pill its longest label: shown whole, on one line,
// inside the pill, with the keys named as a German keyboard prints them.
TEST_F(GermanPillE2E, the_hovered_idle_pill_holds_its_german_label_on_one_line) {
  const json pill = hovered_idle_pill("pill-idle-hovered-german.png");
  if (HasFatalFailure()) return;
  SCOPED_TRACE(pill.dump());
  EXPECT_EQ(pill["text"], "Zum Diktieren klicken");
  EXPECT_EQ(pill["lines"], 1) << "the label wraps";
  EXPECT_EQ(pill["inside"], true) << "the label leaves the pill";
  EXPECT_GE(pill["size"].get<double>(), 10.0) << "the label is too small to read";
  EXPECT_EQ(pill["hint"], "Sie können auch Strg + Leertaste tippen");
}

TEST_F(FrenchPillE2E, the_hovered_idle_pills_hotkey_hint_stays_inside_the_window) {
  const json pill = hovered_idle_pill("pill-idle-hovered-french.png");
  if (HasFatalFailure()) return;
  SCOPED_TRACE(pill.dump());
  EXPECT_EQ(pill["hint"], "Vous pouvez aussi appuyer sur Ctrl + Espace");
  EXPECT_EQ(pill["hintLines"], 1) << "the hint wraps";
  EXPECT_EQ(pill["hintInside"], true) << "the hint runs to the window's edges";
  EXPECT_EQ(pill["lines"], 1) << "the label wraps";
}

}  // namespace
}  // namespace lorvo::e2e
