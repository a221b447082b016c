// The global keyboard end to end: the real application's page starts the
// listener and hands it a hotkey, XTest presses keys on the shared display
// while a window of another client holds the focus, and the page hears every
// held-key change while that window never receives the hotkey's key.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "../platform/linux/keyboard/x_desk.h"
#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
using testing::keyboard::KeyProbe;
using testing::keyboard::test_key_names;
using testing::keyboard::Typist;

// The keys a key log ("+ControlLeft +KeyA -KeyA ...") leaves pressed: those whose
// last event is a press. Repeats of a held key are presses too.
std::vector<std::string> unpaired_presses(const std::string& log) {
  std::map<std::string, bool> down;
  std::istringstream words(log);
  std::string word;
  while (words >> word) down[word.substr(1)] = word[0] == '+';
  std::vector<std::string> held;
  for (const auto& [key, is_down] : down)
    if (is_down) held.push_back(key);
  return held;
}

class KeyboardE2E : public AppE2ETest {
 protected:
  // The page starts the listener itself once it knows the hotkey strategy
  // and the permission; a start of the test's own must come after that one,
  // or the page's restart drops the test's combos while it types.
  void SetUp() override {
    start_app();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_->wait_for(
        "window.__lorvoStore && window.__lorvoStore.getState().initialized === true &&"
        " window.__lorvoStore.getState().hotkeyStrategy !== null &&"
        " window.__lorvoStore.getState().permissions.accessibility !== null"))
        << "the page never settled its hotkey strategy and permission";
  }

  // Subscribes the page to "keys_held"; every payload's keys land in
  // window.__keysSeen.
  void start_listener_with_control_space() {
    ASSERT_EQ(invoke_in_page(*session_, "start_key_listener"), json({{"ok", nullptr}}));
    ASSERT_EQ(invoke_in_page(*session_, "sync_hotkey_combos",
                             {{"combos", json::array({json::array({"ControlLeft", "Space"})})}}),
              json({{"ok", nullptr}}));
    Typist typist;
    bool grabbed = false;
    for (int i = 0; i < 500 && !grabbed; ++i) {
      grabbed = control_space_is_grabbed_elsewhere(typist.display());
      if (!grabbed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(grabbed) << "the listener never grabbed Control+Space";
  }

  void listen_to_held_keys() {
    auto value = session_->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const rt = window.__LORVO__;
      window.__keysSeen = [];
      const id = rt.addListener("keys_held", (m) => window.__keysSeen.push(m.payload.keys));
      rt.invoke("plugin:event|listen", {event: "keys_held", handler: id})
        .then(() => done("listening"))
        .catch((e) => done({rejected: e}));
    )JS");
    ASSERT_TRUE(value) << value.error();
    ASSERT_EQ(*value, "listening");
  }
};

TEST_F(KeyboardE2E, page_hears_held_keys_while_the_focused_window_misses_the_swallowed_key) {
  listen_to_held_keys();
  ASSERT_EQ(invoke_in_page(*session_, "start_key_listener"), json({{"ok", nullptr}}));
  ASSERT_EQ(invoke_in_page(*session_, "sync_hotkey_combos",
                           {{"combos", json::array({json::array({"ControlLeft", "Space"})})}}),
            json({{"ok", nullptr}}));

  Typist typist;
  // The listener child holds the hotkey's grab once it has applied the
  // combinations; until then a press would reach the focused window.
  bool grabbed = false;
  for (int i = 0; i < 500 && !grabbed; ++i) {
    grabbed = control_space_is_grabbed_elsewhere(typist.display());
    if (!grabbed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(grabbed) << "the listener never grabbed Control+Space";

  // The main window may have taken the focus when it opened: the probe
  // takes it now, as the application the user is typing into.
  KeyProbe probe;
  auto names = test_key_names(probe.display());
  ASSERT_TRUE(session_->execute("window.__keysSeen.length = 0; return true;"));

  typist.type("+ControlLeft +Space -Space -ControlLeft");
  // A key outside the hotkey marks the end for the probe and the page alike.
  typist.tap("KeyA");

  EXPECT_EQ(probe.keys_until_release_of("KeyA", names), "+ControlLeft -ControlLeft")
      << "the focused window must not receive the swallowed Space";

  json expected = json::array({json::array({"ControlLeft"}), json::array({"ControlLeft", "Space"}),
                               json::array({"ControlLeft"}), json::array(),
                               json::array({"KeyA"}), json::array()});
  bool arrived = session_->wait_for("window.__keysSeen.length >= 6");
  auto seen = session_->execute("return window.__keysSeen;");
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_TRUE(arrived) << seen->dump();
  EXPECT_EQ(*seen, expected);

  // Stopping the listener empties the held set in the page (and nothing
  // else arrives) and gives the hotkey's key back to the focused window.
  ASSERT_TRUE(session_->execute("window.__keysSeen.length = 0; return true;"));
  ASSERT_EQ(invoke_in_page(*session_, "stop_key_listener"), json({{"ok", nullptr}}));
  ASSERT_TRUE(session_->wait_for("window.__keysSeen.length >= 1"));
  auto after_stop = session_->execute("return window.__keysSeen;");
  ASSERT_TRUE(after_stop) << after_stop.error();
  // The connection's end and the stop may each announce the empty set.
  for (const auto& keys : *after_stop) EXPECT_EQ(keys, json::array()) << after_stop->dump();
  // The server drops the child's grabs when its connection closes.
  bool released = false;
  for (int i = 0; i < 250 && !released; ++i) {
    released = !control_space_is_grabbed_elsewhere(typist.display());
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(released) << "the stopped listener still holds Control+Space";
  typist.type("+ControlLeft +Space -Space -ControlLeft");
  typist.tap("KeyA");
  EXPECT_EQ(probe.keys_until_release_of("KeyA", names),
            "+ControlLeft +Space -Space -ControlLeft");
}

// Whatever order the user lets go of a swallowed hotkey in, the focused
// application's own record of the keys (it tracks them from the key events
// it receives, as the probe window does) ends with none held: a modifier it
// saw go down and whose release the listener's grab took is released for it.
TEST_F(KeyboardE2E, the_focused_application_sees_every_press_released_after_a_swallowed_hotkey) {
  start_listener_with_control_space();
  if (HasFatalFailure()) return;
  KeyProbe probe;
  auto names = test_key_names(probe.display());
  Typist typist;
  const char* cases[] = {
      "+ControlLeft +Space -Space -ControlLeft",
      "+ControlLeft +Space -ControlLeft -Space",
      "+ControlLeft +Space +KeyB -Space -ControlLeft -KeyB",
  };
  for (const char* strokes : cases) {
    typist.type(strokes);
    // A key outside the hotkey marks the end of what the window will get.
    typist.tap("F12");
    std::string log = probe.keys_until_release_of("F12", names);
    EXPECT_EQ(unpaired_presses(log), std::vector<std::string>()) << strokes << ": " << log;
    EXPECT_EQ(log.find("Space"), std::string::npos)
        << strokes << ": the swallowed Space reached the window: " << log;
  }
}

}  // namespace
}  // namespace lorvo::e2e
