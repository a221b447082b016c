// Whole dictations in a Wayland session: the real application, its page and
// the GTK target application run as native clients of a headless sway.
// sway's key bindings are stood in for by running the command a binding
// runs, `lorvo --action dictate press` and `... release`, which reach the
// running instance over its single-instance name on the session bus. The
// text lands through accessibility, and where accessibility cannot insert
// (the terminal stand-in) through the data-control clipboard and the
// virtual keyboard's paste keystroke, after which the user's clipboard is
// back. Skipped, with the reason, on machines that cannot run sway.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "../platform/linux/insertion/support/target_app.h"
#include "desktop_session.h"
#include "fakes/fake_desktop_portal.h"
#include "fakes/fake_stt_server.h"
#include "platform/frontmost_app.h"
#include "platform/linux/ewmh_icon.h"
#include "platform/linux/wayland_client.h"
#include "platform/linux/wayland_session.h"
#include "support/shell.h"
#include "wayland_session.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::TargetApp;

constexpr const char* kSpokenText = "The quick brown fox jumps over the lazy dog.";
constexpr auto kSpeechHold = std::chrono::milliseconds(3000);

class WaylandDictationE2E : public AppE2ETest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("LORVO_TEST_MIC_FIFO"), nullptr) << "run under tests/env/desktop";
    sway_ = std::make_unique<WaylandSession>();
    if (!sway_->skip_reason().empty())
      GTEST_SKIP() << "this machine cannot run a headless sway: " << sway_->skip_reason();
    ASSERT_TRUE(sway_->running()) << sway_->error();
    // Without a keyboard on the seat no window gets the keyboard focus; the
    // test's own virtual keyboard stands for the user's.
    auto connection = platform::wayland::Client::connect();
    ASSERT_TRUE(connection) << connection.error();
    seat_connection_ = *connection;
    seat_keys_ = platform::wayland::create_virtual_keyboard(
        [c = seat_connection_]() -> Result<std::shared_ptr<platform::wayland::Client>> {
          return c;
        });
    auto tapped = seat_keys_->tap({{}, "Shift_L"});
    ASSERT_TRUE(tapped) << tapped.error();
  }

  void TearDown() override {
    session_.reset();
    target_.reset();
    seat_keys_.reset();
    seat_connection_.reset();
    sway_.reset();
  }

  std::map<std::string, std::string> environment() {
    auto env = home_.environment();
    env["LORVO_GROQ_API_BASE"] = stt_.base_url();
    return env;
  }

  json ok(const std::string& command, const json& args = json::object()) {
    json reply = invoke_in_page(*session_, command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", json());
  }

  // The application on the cloud route, reloaded so the page starts with
  // it, then the target application (started with `options`) in front with
  // `widget` focused.
  void start_with_target(const std::string& widget, std::vector<std::string> options = {}) {
    stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
    start_app(environment(), kMainInitialized, 30000);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_->switch_to_window(find_window(*session_, "main")));
    json prefs = ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
    if (!prefs.is_object()) prefs = json::object();
    json key = ok("api_key_create", {{"apiKey",
                                      {{"id", "key-groq"},
                                       {"name", "Groq"},
                                       {"provider", "groq"},
                                       {"key", "gsk_test_key_0123456789"}}}});
    prefs["userId"] = "local-user-id";
    prefs["transcriptionMode"] = "api";
    prefs["transcriptionApiKeyId"] = key.value("id", "key-groq");
    ok("user_preferences_set", {{"preferences", prefs}});
    ASSERT_TRUE(session_->execute(
        "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"));
    ASSERT_TRUE(
        session_->wait_for(std::string("!window.__beforeReload && ") + kMainInitialized, 30000));
    ASSERT_TRUE(session_->execute(
        "window.__lorvoStore.setState((d) => { d.permissions.accessibility = 'authorized'; });"
        " return true;"));
    target_ = std::make_unique<TargetApp>(std::move(options));
    ASSERT_TRUE(target_->wait_ready()) << "the target application never got the focus";
    target_->focus(widget);
  }

  void run_action(const std::string& edge) {
    auto ran = run_lorvo({"--action", "dictate", edge}, environment());
    ASSERT_EQ(ran.status, 0) << ran.err;
  }

  // Holds the dictation action as a sway binding would: press, speech,
  // release.
  void dictate_through_the_action_command() {
    run_action("press");
    ASSERT_TRUE(
        session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === 'dictate'"))
        << "the press never started a dictation";
    std::this_thread::sleep_for(kSpeechHold);
    run_action("release");
  }

  // Every log file the application wrote under its private home.
  std::string logs() const {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      if (!entry.is_regular_file() || entry.path().parent_path().filename() != "logs") continue;
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }

  std::string wl_paste() { return lorvo::testing::shell_output("wl-paste --no-newline 2>&1"); }

  // sway's tree of windows (layer surfaces are not in it).
  json sway_tree() {
    return json::parse(lorvo::testing::shell_output("swaymsg -r -t get_tree 2>/dev/null"), nullptr,
                       false);
  }

  static void collect_views(const json& node, std::vector<json>& out) {
    if (!node.is_object()) return;
    if (node.contains("pid")) out.push_back(node);
    for (const char* key : {"nodes", "floating_nodes"})
      if (node.contains(key))
        for (const auto& child : node[key]) collect_views(child, out);
  }

  // The pid of the window with the keyboard focus and the titles of all.
  std::pair<long, std::vector<std::string>> sway_views() {
    std::vector<json> views;
    collect_views(sway_tree(), views);
    long focused = -1;
    std::vector<std::string> titles;
    for (const auto& view : views) {
      if (view.value("focused", false)) focused = view.value("pid", -1L);
      titles.push_back(view.value("name", json()).is_string() ? view["name"].get<std::string>()
                                                              : "");
    }
    return {focused, titles};
  }

  std::unique_ptr<WaylandSession> sway_;
  std::shared_ptr<platform::wayland::Client> seat_connection_;
  std::shared_ptr<platform::KeySynthesizer> seat_keys_;
  fakes::FakeSttServer stt_;
  std::unique_ptr<TargetApp> target_;
};

TEST_F(WaylandDictationE2E,
       the_action_command_dictates_into_the_wayland_target_through_accessibility) {
  start_with_target("entry");
  if (HasFatalFailure()) return;
  EXPECT_EQ(invoke_in_page(*session_, "get_hotkey_strategy"), json({{"ok", "compositor"}}));

  run_action("press");
  ASSERT_TRUE(
      session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === 'dictate'"))
      << "the press never started a dictation";
  // The pill shows while recording, as a layer surface: no window of sway's
  // tree, and the target keeps the keyboard.
  std::string pill = find_window(*session_, "pill-overlay");
  ASSERT_FALSE(pill.empty()) << "no pill overlay";
  ASSERT_TRUE(session_->switch_to_window(pill));
  EXPECT_TRUE(session_->wait_for("document.visibilityState === 'visible'"))
      << "the pill never showed";
  ASSERT_TRUE(session_->switch_to_window(find_window(*session_, "main")));
  auto [focused, titles] = sway_views();
  EXPECT_EQ(focused, target_->pid()) << "the target lost the keyboard focus";
  for (const auto& title : titles) EXPECT_EQ(title.find("overlay"), std::string::npos) << title;
  std::this_thread::sleep_for(kSpeechHold);
  run_action("release");

  std::string expected = std::string(kSpokenText) + " ";
  EXPECT_TRUE(
      eventually([&] { return target_->text_of("entry") == expected; }, std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry");
}

TEST_F(WaylandDictationE2E, without_accessibility_the_text_is_pasted_and_the_clipboard_comes_back) {
  ASSERT_EQ(std::system("printf 'the user clip' | wl-copy"), 0);
  // The terminal stand-in offers no text to accessibility and pastes only
  // on Ctrl+Shift+V, which the virtual keyboard types.
  start_with_target("terminal");
  if (HasFatalFailure()) return;

  dictate_through_the_action_command();
  if (HasFatalFailure()) return;

  // The trailing space is typed as a key stroke, which the terminal hands
  // to its program instead of its text.
  std::string expected = kSpokenText;
  EXPECT_TRUE(eventually([&] { return target_->text_of("terminal") == expected; },
                         std::chrono::seconds(20)))
      << "terminal holds: " << target_->text_of("terminal");
  EXPECT_TRUE(eventually([&] { return wl_paste() == "the user clip"; }, std::chrono::seconds(5)))
      << "the clipboard holds: " << wl_paste();
}

// The compositor's activated toplevel names the application in front, and
// its desktop entry gives the name and the icon, for the per-application
// styles and paste bindings.
TEST_F(WaylandDictationE2E, names_the_frontmost_wayland_application_from_its_desktop_entry) {
  constexpr const char* kAppId = "org.lorvo.WaylandTarget";
  auto data = home_.root() / "data";
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(data / "icons" / "hicolor" / "48x48" / "apps");
  std::ofstream(data / "applications" / (std::string(kAppId) + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Wayland Target\nExec=true\nIcon=" << kAppId
      << "\n";
  std::vector<uint8_t> red(48 * 48 * 4, 0);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
  auto png = platform::icon::encode_png(48, 48, red);
  ASSERT_TRUE(png.has_value());
  std::ofstream(data / "icons" / "hicolor" / "48x48" / "apps" / (std::string(kAppId) + ".png"),
                std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

  // On Wayland a GTK 3 window's app id is its program name.
  start_with_target("entry", {"--class", kAppId});
  if (HasFatalFailure()) return;
  json info;
  EXPECT_TRUE(eventually(
      [&] {
        info = invoke_in_page(*session_, "get_current_app_info").value("ok", json());
        return info.is_object() && info.value("appId", "") == kAppId;
      },
      std::chrono::seconds(10)))
      << "the application in front is said to be: " << info.dump();
  EXPECT_EQ(info.value("appName", ""), "Wayland Target");
  EXPECT_EQ(info.value("isSelf", true), false);
  std::string icon = info.value("iconBase64", "");
  EXPECT_FALSE(icon.empty());
  EXPECT_NE(icon, platform::fallback_icon_base64()) << "the entry's icon was not drawn";

  // With Lorvo's own window in front, the application is Lorvo itself.
  ASSERT_EQ(std::system("swaymsg '[app_id=\"^lorvo$\"] focus' >/dev/null"), 0);
  EXPECT_TRUE(eventually(
      [&] {
        info = invoke_in_page(*session_, "get_current_app_info").value("ok", json());
        return info.is_object() && info.value("isSelf", false);
      },
      std::chrono::seconds(10)))
      << "with Lorvo in front: " << info.dump();
}

// Where the desktop's portal offers global shortcuts, the page's hotkeys
// are bound there, and the portal's press and release of a shortcut drive
// a whole dictation; what the desktop bound reaches the page.
TEST_F(WaylandDictationE2E, a_desktop_portal_shortcut_dictates_with_its_press_and_release) {
  fakes::FakeDesktopPortal::Options on_the_app_bus;
  on_the_app_bus.bus_address = home_.environment()["DBUS_SESSION_BUS_ADDRESS"];
  ASSERT_FALSE(on_the_app_bus.bus_address.empty());
  fakes::FakeDesktopPortal portal(on_the_app_bus);
  ASSERT_TRUE(portal.error().empty()) << portal.error();
  start_with_target("entry");
  if (HasFatalFailure()) return;
  EXPECT_EQ(invoke_in_page(*session_, "get_hotkey_strategy"), json({{"ok", "portal"}}));

  auto dictate_bound = [&] {
    for (const auto& bind : portal.binds())
      for (const auto& shortcut : bind)
        if (shortcut.id == "dictate" && !shortcut.preferred_trigger.empty()) return true;
    return false;
  };
  ASSERT_TRUE(eventually(dictate_bound, std::chrono::seconds(15)))
      << "the page's dictation hotkey never reached the desktop";
  EXPECT_TRUE(
      session_->wait_for("(window.__lorvoStore.getState().portalShortcuts?.shortcuts ?? [])"
                         ".some((s) => s.action === 'dictate' && s.trigger.startsWith('Press '))"))
      << "the desktop's keys never reached the page";

  std::string shortcuts_session = portal.bind_sessions().back();
  portal.press(shortcuts_session, "dictate");
  ASSERT_TRUE(
      session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === 'dictate'"))
      << "the portal's press never started a dictation";
  std::this_thread::sleep_for(kSpeechHold);
  portal.release(shortcuts_session, "dictate");
  std::string expected = std::string(kSpokenText) + " ";
  EXPECT_TRUE(
      eventually([&] { return target_->text_of("entry") == expected; }, std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry") << "; the page: "
      << session_
             ->execute(
                 "const s = window.__lorvoStore.getState(); return JSON.stringify({mode: "
                 "s.activeRecordingMode, phase: s.overlayPhase, held: "
                 "window.__lorvoHeldKeys.get()});")
             .value_or(json("?"))
             .dump();
}

// With two outputs, the pill shows on the one sway has focused, which
// follows the pointer from output to output.
TEST_F(WaylandDictationE2E, the_pill_shows_on_the_output_under_the_pointer) {
  start_with_target("entry");
  if (HasFatalFailure()) return;
  ASSERT_EQ(std::system("swaymsg create_output >/dev/null && swaymsg output HEADLESS-2 "
                        "resolution 1280x720 position 1920 0 >/dev/null"),
            0);
  std::string pill = find_window(*session_, "pill-overlay");
  ASSERT_FALSE(pill.empty()) << "no pill overlay";
  auto moves_to = [&](const std::string& size) {
    std::string line = "Moved pill-overlay to the " + size + " output";
    size_t count = 0;
    for (size_t at = logs().find(line); at != std::string::npos; at = logs().find(line, at + 1))
      ++count;
    return count;
  };
  // Each dictation shows the pill on the output in focus at its start.
  auto dictate_on = [&](const std::string& output, const std::string& size) {
    size_t before = moves_to(size);
    ASSERT_EQ(std::system(("swaymsg focus output " + output + " >/dev/null").c_str()), 0);
    run_action("press");
    ASSERT_TRUE(
        session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === 'dictate'"));
    EXPECT_TRUE(eventually([&] { return moves_to(size) > before; }, std::chrono::seconds(10)))
        << "the pill never moved to " << output;
    // Held, not tapped: a tap would keep the recording going hands-free.
    std::this_thread::sleep_for(kSpeechHold);
    run_action("release");
    EXPECT_TRUE(
        session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === null && "
                           "window.__lorvoStore.getState().overlayPhase === 'idle'",
                           20000));
    // The pill hides once the dictation is over; the next one shows it anew.
    ASSERT_TRUE(session_->switch_to_window(pill));
    EXPECT_TRUE(session_->wait_for("document.visibilityState === 'hidden'"))
        << "the pill never hid";
    ASSERT_TRUE(session_->switch_to_window(find_window(*session_, "main")));
  };
  dictate_on("HEADLESS-2", "1280x720");
  if (HasFatalFailure()) return;
  dictate_on("HEADLESS-1", "1920x1080");
}

// One screenshot of sway's output, taken with grim.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  std::array<int, 3> at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

std::optional<Screenshot> grim_screenshot(const std::filesystem::path& file) {
  if (std::system(("grim -t ppm '" + file.string() + "' 2>/dev/null").c_str()) != 0)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int max = 0;
  Screenshot shot;
  in >> magic >> shot.width >> shot.height >> max;
  in.get();
  if (magic != "P6" || max != 255 || shot.width <= 0 || shot.height <= 0) return std::nullopt;
  shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
  in.read(reinterpret_cast<char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  if (!in) return std::nullopt;
  return shot;
}

bool near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 24) return false;
  return true;
}

// The overlays as X11 has them: the pill 8 px above the bottom edge, the
// toast standing above the pill, and nothing of the card number a page
// paints into each frame's corner, which only the X11 shape cuts away.
TEST_F(WaylandDictationE2E, the_overlays_stand_above_the_bottom_edge_the_toast_over_the_pill) {
  start_app(environment(), kMainInitialized, 30000);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(session_->switch_to_window(find_window(*session_, "main")));
  // An empty workspace: what is not an overlay is the bare background.
  ASSERT_EQ(std::system("swaymsg workspace 9 >/dev/null"), 0);
  ASSERT_TRUE(ok("start_recording").is_object());
  ok("set_phase", {{"phase", "recording"}});
  const std::string pill = find_window(*session_, "pill-overlay");
  const std::string toast = find_window(*session_, "toast-overlay");
  ASSERT_FALSE(pill.empty() || toast.empty()) << "no overlay windows";
  auto rect_in = [&](const std::string& window, const std::string& selector) -> json {
    if (!session_->switch_to_window(window)) return nullptr;
    auto rect = session_->execute(
        "const e = document.querySelector(arguments[0]);"
        "if (!e || document.visibilityState !== 'visible') return null;"
        "const r = e.getBoundingClientRect();"
        "return r.height > 0 ? {top: r.top, bottom: r.bottom, width: innerWidth,"
        "  height: innerHeight} : null;",
        json::array({selector}));
    return rect ? *rect : json(nullptr);
  };
  json pill_card;
  ASSERT_TRUE(eventually([&] { return !(pill_card = rect_in(pill, "#pill")).is_null(); },
                         std::chrono::seconds(20)))
      << "the recording pill never showed";
  ASSERT_TRUE(session_->switch_to_window(toast));
  ASSERT_TRUE(
      session_->wait_for("document.documentElement.dataset.overlayReady === 'true'", 30000));
  ASSERT_TRUE(session_->switch_to_window(find_window(*session_, "main")));
  json card = {{"id", "toast-wayland-e2e"},
               {"title", "Recording failed"},
               {"message", "A toast over the pill."},
               {"toastType", "error"},
               {"duration", 60000}};
  ok("plugin:event|emit_to",
     {{"target", "toast-overlay"}, {"event", "toast"}, {"payload", {{"toast", card}}}});
  json toast_card;
  ASSERT_TRUE(eventually([&] { return !(toast_card = rect_in(toast, "#toast-card")).is_null(); },
                         std::chrono::seconds(20)))
      << "the toast never showed";

  const auto file = home_.root() / "overlays.ppm";
  std::optional<Screenshot> shot;
  // Where the pill's card should end on screen, from its place in its window.
  auto pill_window_top = [&](const Screenshot& s) {
    return s.height - 8 - pill_card["height"].get<int>();
  };
  // The pill's bars are painted by the native side, so its drawn bottom is
  // read off the screen: inside its window, whose bottom edge stands 8 px
  // above the output's (a window flush with the edge would leave less).
  constexpr int kPillMargin = 8, kPillPaddingAtMost = 12;
  // Where the middle column turns from background to drawing and back, from
  // the bottom edge up to the toast's bottom.
  std::array<int, 3> edges_before{};
  auto settled = [&] {
    shot = grim_screenshot(file);
    if (!shot) return false;
    const auto background = shot->at(10, shot->height - 4);
    const int x = shot->width / 2;
    int y = shot->height - 1;
    while (y > 0 && near(shot->at(x, y), background)) --y;  // the margin under the pill
    const int below = shot->height - 1 - y;
    if (y <= 0 || below < kPillMargin || below > kPillMargin + kPillPaddingAtMost) return false;
    const int pill_bottom = y;
    // The toast's page may have laid its card out before the compositor
    // shows its frame: the screen has settled once something stands above
    // the pill's card and the gap over it.
    while (y > 0 && !near(shot->at(x, y), background)) --y;
    const int gap_bottom = y;
    while (y > 0 && near(shot->at(x, y), background)) --y;
    if (y <= 0) return false;
    // The pill grows into its recording size and the toast fades in, so a
    // frame caught mid-way shows them smaller or paler: settled means two
    // frames in a row agree.
    const std::array<int, 3> edges{pill_bottom, gap_bottom, y};
    const bool same = edges == edges_before;
    edges_before = edges;
    return same;
  };
  ASSERT_TRUE(eventually(settled, std::chrono::seconds(20)))
      << "the pill is not drawn inside a window that stands 8 px above the bottom edge, with "
         "the toast drawn above it";
  // Read again once the frames agree: the first read may have caught the
  // cards mid-way as well.
  pill_card = rect_in(pill, "#pill");
  toast_card = rect_in(toast, "#toast-card");
  ASSERT_FALSE(pill_card.is_null() || toast_card.is_null()) << "an overlay went away";
  const auto background = shot->at(10, shot->height - 4);
  const int x = shot->width / 2;
  int y = shot->height - 1;
  while (y > 0 && near(shot->at(x, y), background)) --y;
  while (y > 0 && !near(shot->at(x, y), background)) --y;  // the pill's card
  const int gap_bottom = y;
  while (y > 0 && near(shot->at(x, y), background)) --y;  // between the pill and the toast
  EXPECT_GT(gap_bottom - y, 0) << "no gap between the pill and the toast";
  const int toast_bottom = y;
  const int toast_window_top = shot->height - 112 - toast_card["height"].get<int>();
  EXPECT_NEAR(toast_bottom, toast_window_top + toast_card["bottom"].get<int>() - 1, 2)
      << "the toast does not stand where X11 puts it, above the pill";
  // The pill window's corner holds no card marker.
  const int left = (shot->width - pill_card["width"].get<int>()) / 2;
  const int top = pill_window_top(*shot);
  for (int dy = 0; dy < 3; ++dy)
    for (int dx = 0; dx < 3; ++dx)
      EXPECT_TRUE(near(shot->at(left + dx, top + dy), background))
          << "the card marker shows at the pill's corner (" << dx << "," << dy << ")";

  // Kept for a look where the layout test keeps its screenshots.
  if (const char* shots = std::getenv("LORVO_LAYOUT_SHOTS"); shots && *shots) {
    std::error_code ec;
    std::filesystem::create_directories(shots, ec);
    std::filesystem::copy_file(file, std::filesystem::path(shots) / "sway-overlays.ppm",
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  invoke_in_page(*session_, "stop_recording");
  invoke_in_page(*session_, "set_phase", {{"phase", "idle"}});
}

// The command itself, without a compositor: it never starts an instance.
class ActionCommandE2E : public ::testing::Test {
 protected:
  Home home_;
};

TEST_F(ActionCommandE2E, refuses_bad_words_and_says_when_no_instance_runs) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--action", "dictate", "press"}, "Lorvo is not running: start it first"},
      {{"--action", "dictate"}, "--action needs an action and press or release"},
      {{"--action", "talk", "press"}, "unknown action `talk`"},
      {{"--action", "dictate", "down"}, "unknown edge `down`: use press or release"},
  };
  for (const auto& c : cases) {
    auto ran = run_lorvo(c.args, home_.environment());
    EXPECT_EQ(ran.status, 1) << c.args[1];
    EXPECT_NE(ran.err.find(c.error), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find("Building application"), std::string::npos)
        << "the command must not start the application: " << ran.err;
  }
}

}  // namespace
}  // namespace lorvo::e2e
