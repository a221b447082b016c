// The pill and the toast in the real application: a recording from the
// virtual microphone shows the pill with its live waveform, the pill goes
// away again once the phase is back to idle, and a toast appears in its own
// overlay. Screenshots of the overlay windows, read from the X server, are
// saved as PNG files under the build folder's "artifacts" for a person to
// look at; the two pill shots some frames apart must differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/ewmh_icon.h"
#include "desktop_session.h"
#include "support/x_errors.h"

// After gtest: Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // rows top first, not premultiplied

  // Drawn (not fully transparent) and mostly red: the recording pill's
  // signal colour.
  bool is_signal(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return p[3] > 0 && p[0] > 150 && p[0] > p[1] + 60 && p[0] > p[2] + 30;
  }

  // Signal-coloured pixels inside the pill, clear of its edge and rounded
  // ends and off the middle rows where silent bars lie: bars a level has
  // raised.
  int raised_bar_pixels() const {
    int top = height, bottom = -1, left = width, right = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] > 0) {
          top = std::min(top, y), bottom = std::max(bottom, y);
          left = std::min(left, x), right = std::max(right, x);
        }
    if (bottom < 0) return 0;
    const int middle = (top + bottom) / 2;
    int count = 0;
    for (int y = top + 5; y <= bottom - 5; ++y)
      for (int x = left + 20; x <= right - 20; ++x)
        if (std::abs(y - middle) > 3 && is_signal(x, y)) ++count;
    return count;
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

  ::Window find(const std::string& title) { return search(DefaultRootWindow(display_), title); }

  bool viewable(::Window w) {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }

  std::optional<Image> capture(::Window w) {
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(display_, w, &a) || a.map_state != IsViewable)
      return std::nullopt;
    XImage* image = XGetImage(display_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Image out{a.width, a.height, {}};
    out.rgba.reserve(static_cast<size_t>(a.width) * a.height * 4);
    const bool has_alpha = a.depth == 32;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        unsigned alpha = has_alpha ? (p >> 24) & 0xFF : 0xFF;
        auto channel = [&](int shift) -> uint8_t {
          unsigned v = (p >> shift) & 0xFF;  // premultiplied by alpha
          if (alpha == 0) return 0;
          return static_cast<uint8_t>(std::min(255u, v * 255 / alpha));
        };
        out.rgba.push_back(channel(16));
        out.rgba.push_back(channel(8));
        out.rgba.push_back(channel(0));
        out.rgba.push_back(static_cast<uint8_t>(alpha));
      }
    XDestroyImage(image);
    return out;
  }

 private:
  bool ours(::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &rest, &data) != Success ||
        !data || count != 1) {
      if (data) XFree(data);
      return false;
    }
    unsigned long pid = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
    XFree(data);
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ, entry, '\0'))
      if (entry == "HOME=" + home_) return true;
    return false;
  }

  ::Window search(::Window w, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name) {
      bool match = title == name;
      XFree(name);
      if (match && ours(w)) return w;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = search(children[i], title);
    if (children) XFree(children);
    return found;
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
    start_app();
    if (HasFatalFailure()) return;
    // The gate opens once the user and the preferences are loaded, which
    // the pill needs through the mirror.
    ASSERT_TRUE(
        session_->wait_for("!!window.__lorvoStore && window.__lorvoStore.getState().initialized"));
  }

  void TearDown() override {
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

  bool pill_page_sees_levels() {
    std::string handle = find_window(*session_, "pill-overlay");
    auto main = session_->current_window();
    if (handle.empty() || !main || !session_->switch_to_window(handle)) return false;
    bool seen = session_->wait_for(
        "window.__lorvoStore.getState().audioLevels.some((level) => level > 0.01)", 10000);
    (void)session_->switch_to_window(*main);
    return seen;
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
    bool ready = session_->wait_for("document.documentElement.dataset.overlayReady === 'true'", 30000);
    (void)session_->switch_to_window(*main);
    return ready;
  }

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
  // The levels go to the page that draws them.
  ASSERT_TRUE(pill_page_sees_levels()) << "no speech levels reached the pill's page";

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
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // some 24 frames later
  auto second = x_.capture(pill);
  ASSERT_TRUE(second);
  ASSERT_TRUE(save_png(*first, "pill-recording-1.png"));
  ASSERT_TRUE(save_png(*second, "pill-recording-2.png"));
  EXPECT_GT(first->differing_pixels(*second), 10) << "the waveform did not move between the shots";

  ASSERT_TRUE(invoke_in_page(*session_, "stop_recording").contains("ok"));
  ASSERT_TRUE(invoke_in_page(*session_, "set_phase", {{"phase", "idle"}}).contains("ok"));
  EXPECT_TRUE(eventually([&] { return !x_.viewable(pill); }, std::chrono::seconds(5)))
      << "the pill stayed on screen after the recording";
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
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the entrance
  shot = x_.capture(toast);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(save_png(*shot, "toast.png"));
}

}  // namespace
}  // namespace lorvo::e2e
