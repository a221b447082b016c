/*
 * Drives the listener core with key events and compares what it sends on, what it answers about
 * swallowing and what it logs. Each event goes to a sink whether or not it is swallowed, and the
 * core asks a key-state function which held keys are really still down. Tests control both, so
 * they can lose a release or make a write fail. Keys found up are released in the output before
 * the event at hand is reported.
 */
#include "platform/keyboard_listener_core.h"

#include <gtest/gtest.h>

#include <set>

using namespace lorvo::platform::keyboard;

namespace {

// The child's core with a recording sink and a key state the test sets.
struct CoreFixture {
  std::vector<KeyboardEventPayload> sent;
  std::vector<std::string> diagnostics;
  // Scan codes of the keys that are physically down as far as the core can tell. Clearing it
  // imitates releases that never arrived.
  std::set<uint32_t> down;
  bool sink_fails = false;
  // The callbacks hold a pointer to this fixture, so it has to stay where it was built and not be
  // copied.
  ListenerCore core{[this](const KeyboardEventPayload& e) -> lorvo::Status {
                      if (sink_fails) return lorvo::fail("Broken pipe (os error 32)");
                      sent.push_back(e);
                      return {};
                    },
                    [this](const std::string& line) { diagnostics.push_back(line); }, true};

  // Updates the key state before handing the event over, so a key being released already reads as
  // up when the core looks. If the core fails, the test is marked failed and a default verdict
  // comes back.
  KeyVerdict key(const char* name, uint32_t code, bool press, std::optional<uint32_t> raw = {}) {
    if (press)
      down.insert(code);
    else
      down.erase(code);
    auto verdict =
        core.on_key({press, name, raw, code}, [this](uint32_t c) { return down.count(c) > 0; });
    EXPECT_TRUE(verdict) << name;
    return verdict ? *verdict : KeyVerdict{};
  }
};

KeyboardEventPayload press(const char* name, uint32_t code, std::optional<uint32_t> raw = {}) {
  return {WireEventKind::kPress, name, raw, code};
}
KeyboardEventPayload release(const char* name, uint32_t code, std::optional<uint32_t> raw = {}) {
  return {WireEventKind::kRelease, name, raw, code};
}

}  // namespace

TEST(ListenerCore, reports_every_event_whether_or_not_it_is_swallowed) {
  CoreFixture f;
  f.core.set_combos({{"ControlLeft", "Space"}});
  EXPECT_FALSE(f.key("ControlLeft", 37, true).swallow);
  auto space = f.key("Space", 65, true);
  EXPECT_TRUE(space.swallow);
  // This tells that a swallowed key is still down. It turns false with the release of Space,
  // though that release is itself swallowed.
  EXPECT_TRUE(space.holding_swallowed);
  auto space_up = f.key("Space", 65, false);
  EXPECT_TRUE(space_up.swallow);
  EXPECT_FALSE(space_up.holding_swallowed);
  f.key("Unknown(147)", 147, true, 147);
  std::vector<KeyboardEventPayload> expected = {press("ControlLeft", 37), press("Space", 65),
                                                release("Space", 65),
                                                press("Unknown(147)", 147, 147)};
  EXPECT_EQ(f.sent, expected);
}

TEST(ListenerCore, sweeps_keys_whose_release_was_lost_before_reporting_the_next_event) {
  CoreFixture f;
  f.core.set_combos({{"ControlLeft", "Space"}});
  f.key("ControlLeft", 37, true);
  EXPECT_TRUE(f.key("Space", 65, true).swallow);
  f.key("Unknown(200)", 200, true, 200);
  // Every held key's release is lost; the next event finds them up.
  f.down.clear();
  // Without the sweep KeyA would be swallowed, since the combination was active and Space still
  // counted as held.
  EXPECT_FALSE(f.key("KeyA", 38, true).swallow) << "the sweep emptied pressed and cleared active";
  // Seven events were sent: three presses, three swept releases and the press of KeyA. The last
  // four are the ones of interest, and the releases are gathered in a set so that their order does
  // not matter.
  std::vector<KeyboardEventPayload> tail(f.sent.end() - 4, f.sent.end());
  std::set<std::string> swept;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tail[i].kind, WireEventKind::kRelease);
    EXPECT_EQ(tail[i].raw_code, std::nullopt) << "sweep releases carry no raw code";
    EXPECT_EQ(tail[i].scan_code, 0u);
    swept.insert(tail[i].key_label);
  }
  EXPECT_EQ(swept, (std::set<std::string>{"ControlLeft", "Space", "Unknown(200)"}));
  EXPECT_EQ(tail[3], press("KeyA", 38));
  EXPECT_EQ(f.core.grab_state().pressed, std::set<std::string>{"KeyA"});
  EXPECT_TRUE(f.core.grab_state().swallowed.empty());
  EXPECT_EQ(f.diagnostics.size(), 3u);
  EXPECT_EQ(f.diagnostics[0].rfind("[keys] Sweeping stale key: ", 0), 0u);
}

TEST(ListenerCore, never_sweeps_the_key_of_the_event_being_handled) {
  CoreFixture f;
  f.core.set_combos({{"ControlLeft", "Space"}});
  f.key("ControlLeft", 37, true);
  f.key("Space", 65, true);
  // The key state already shows Space up while its release is handled.
  auto verdict = f.key("Space", 65, false);
  EXPECT_TRUE(verdict.swallow) << "the swallowed release stays swallowed";
  EXPECT_EQ(f.sent.back(), release("Space", 65));
  // The three are two presses and one release. Had the sweep included Space, its release would
  // have gone out twice.
  EXPECT_EQ(f.sent.size(), 3u) << "no second, synthetic release";
}

// A held key repeats its press, and each repeat is reported, but the key is held once and so needs
// a single release.
TEST(ListenerCore, repeats_report_one_press_each_and_a_single_release) {
  CoreFixture f;
  for (int i = 0; i < 3; ++i) f.key("KeyA", 38, true);
  f.key("KeyA", 38, false);
  std::vector<KeyboardEventPayload> expected = {press("KeyA", 38), press("KeyA", 38),
                                                press("KeyA", 38), release("KeyA", 38)};
  EXPECT_EQ(f.sent, expected);
}

TEST(ListenerCore, a_failed_write_is_an_error_and_changes_nothing) {
  CoreFixture f;
  f.sink_fails = true;
  // The core is called directly because the fixture's helper treats an error as a test failure.
  // The key state reports every key as down, so the empty held list below cannot be the work of a
  // sweep.
  auto verdict = f.core.on_key({true, "KeyA", {}, 38}, [](uint32_t) { return true; });
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), "Broken pipe (os error 32)");
  EXPECT_TRUE(f.core.held_codes().empty());
}
