// The hotkey actions through the desktop's global shortcuts, from the
// page's bindings to the events the page receives, against a fake portal on
// a private bus: each action with keys is asked for once with its first
// combo, the portal's press and release become "hotkey_action" edges, and
// what the desktop bound is sent to the page.
#include <gtest/gtest.h>

#include "fakes/fake_desktop_portal.h"
#include "support/fake_app.h"
#include "system/keyboard/portal_hotkeys.h"

namespace lorvo::system::keyboard {
namespace {

using domain::hotkey::CompositorBinding;
using fakes::FakeDesktopPortal;
using fakes::PortalShortcutSeen;
using nlohmann::ordered_json;

// Copies the payloads of the events with this name, in the order app.events() lists them, so
// back() on the result is the latest one.
std::vector<ordered_json> payloads_of(const lorvo::testing::FakeApp& app, const std::string& name) {
  std::vector<ordered_json> out;
  for (const auto& event : app.events())
    if (event.event == name) out.push_back(event.payload);
  return out;
}

// Asks check every 10 ms for up to 10 seconds and returns as soon as it holds. The last call,
// after the deadline, still counts a condition that came true during the final sleep. The steady
// clock keeps the limit independent of changes to the system time.
template <class Check>
bool eventually(Check check) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return check();
}

// Six bindings give three requests: the second "dictate" combo is dropped as a repeat, "open-chat"
// because it has no keys, and "launch-rockets" because it is not a known action. The rest keep the
// order of the bindings.
TEST(ShortcutRequests, ask_once_per_action_with_its_first_combo) {
  std::vector<CompositorBinding> bindings = {
      {{"ControlLeft", "Space"}, "dictate"},
      {{"MetaLeft", "KeyD"}, "dictate"},
      {{}, "open-chat"},
      {{"Function"}, "agent-dictate"},
      {{"ControlLeft", "KeyL"}, "additional-language:de"},
      {{"ControlLeft", "KeyX"}, "launch-rockets"},
  };
  auto requests = shortcut_requests(bindings);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].id, "dictate");
  EXPECT_EQ(requests[0].preferred_trigger, "CTRL+space");
  // No portal form for Fn: the user picks the keys in the desktop's dialog.
  EXPECT_EQ(requests[1].id, "agent-dictate");
  EXPECT_EQ(requests[1].preferred_trigger, "");
  EXPECT_EQ(requests[2].id, "additional-language:de");
  EXPECT_EQ(requests[2].description, "Dictate in de");
}

TEST(PortalHotkeys, the_desktop_shortcuts_reach_the_page_as_action_edges) {
  // Declared before the hotkeys and so destroyed after them: the factory lambda holds a reference
  // to it, and the shortcuts talk over its bus.
  FakeDesktopPortal portal;
  ASSERT_FALSE(portal.address().empty()) << portal.error();
  lorvo::testing::FakeApp app;
  PortalHotkeys hotkeys(app, [&](platform::GlobalShortcuts::Handlers handlers) {
    return platform::create_portal_global_shortcuts(std::move(handlers), portal.address());
  });
  ASSERT_TRUE(hotkeys.available());
  std::vector<CompositorBinding> bindings = {{{"ControlLeft", "Space"}, "dictate"},
                                             {{"ControlLeft", "Escape"}, "cancel-transcription"}};
  ASSERT_TRUE(hotkeys.sync(bindings));
  // The desktop's answer is polled for, since a true result from sync is not taken to mean that
  // the event has already reached the page.
  ASSERT_TRUE(eventually([&] { return !payloads_of(app, kPortalShortcutsEvent).empty(); }));
  // The trigger is the desktop's own wording, "Press CTRL+space", not the plain "CTRL+space" that
  // was asked for.
  EXPECT_EQ(payloads_of(app, kPortalShortcutsEvent).back(), ordered_json::parse(R"({"shortcuts": [
                {"action": "dictate", "trigger": "Press CTRL+space"},
                {"action": "cancel-transcription", "trigger": "Press CTRL+Escape"}],
              "error": null})"));
  EXPECT_EQ(hotkeys.bound_json(), payloads_of(app, kPortalShortcutsEvent).back());

  // The same bindings again bind nothing; changed ones bind anew.
  ASSERT_TRUE(hotkeys.sync(bindings));
  EXPECT_EQ(portal.binds().size(), 1u);

  // Presses and releases belong to a session, so they are sent on the one that made the latest
  // bind.
  std::string session = portal.bind_sessions().back();
  portal.press(session, "dictate");
  portal.release(session, "dictate");
  // An unknown id goes in between two known ones: the exact list below then shows that it was
  // dropped and did not hold up the press after it.
  portal.press(session, "not-an-action");
  portal.press(session, "cancel-transcription");
  ASSERT_TRUE(eventually([&] { return payloads_of(app, "hotkey_action").size() >= 3; }));
  // The wait above ends at three events; this pause gives an unwanted fourth one time to arrive
  // before the exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(payloads_of(app, "hotkey_action"),
            (std::vector<ordered_json>{
                ordered_json::parse(R"({"action": "dictate", "edge": "press"})"),
                ordered_json::parse(R"({"action": "dictate", "edge": "release"})"),
                ordered_json::parse(R"({"action": "cancel-transcription", "edge": "press"})")}));

  // Only the keys change while the actions stay the same, so the second bind shows that a new
  // combo alone is enough to bind again.
  bindings[0].keys = {"MetaLeft", "KeyD"};
  ASSERT_TRUE(hotkeys.sync(bindings));
  ASSERT_TRUE(eventually([&] { return portal.binds().size() == 2; }));
  EXPECT_EQ(portal.binds().back()[0], (PortalShortcutSeen{"dictate",
                                                          "Dictate: hold to talk, or tap to start "
                                                          "and stop",
                                                          "LOGO+d"}));
}

// The portal is up and has an address but offers no global shortcuts. The sync then reports false,
// and bound_json keeps its usual shape with an empty list and a null error.
TEST(PortalHotkeys, a_desktop_without_global_shortcuts_refuses_the_sync) {
  FakeDesktopPortal::Options no_shortcuts;
  no_shortcuts.global_shortcuts = false;
  FakeDesktopPortal portal(no_shortcuts);
  ASSERT_FALSE(portal.address().empty()) << portal.error();
  lorvo::testing::FakeApp app;
  PortalHotkeys hotkeys(app, [&](platform::GlobalShortcuts::Handlers handlers) {
    return platform::create_portal_global_shortcuts(std::move(handlers), portal.address());
  });
  EXPECT_FALSE(hotkeys.available());
  EXPECT_FALSE(hotkeys.sync({{{"ControlLeft", "Space"}, "dictate"}}));
  EXPECT_EQ(hotkeys.bound_json(), ordered_json::parse(R"({"shortcuts": [], "error": null})"));
}

}  // namespace
}  // namespace lorvo::system::keyboard
