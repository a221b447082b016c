// The paste keystroke through the desktop portal's RemoteDesktop keyboard,
// against a fake portal on a private bus: the user is asked once, the keys
// go down and up in order, the restore token carries the permission to the
// next run, a refusal is not asked again, and without any keyboard to type
// with the stroke fails saying so.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/fake_desktop_portal.h"
#include "platform/linux/portal_keyboard.h"
#include "platform/linux/wayland_session.h"
#include "support/temp_dir.h"

namespace lorvo::platform {
namespace {

using fakes::FakeDesktopPortal;
using fakes::PortalKeysym;

constexpr int32_t kControlL = 0xffe3;
constexpr int32_t kShiftL = 0xffe1;
constexpr int32_t kV = 0x76;

size_t count(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

class PortalKeyboard : public ::testing::Test {
 protected:
  std::unique_ptr<FakeDesktopPortal> start(FakeDesktopPortal::Options options = {}) {
    auto portal = std::make_unique<FakeDesktopPortal>(options);
    EXPECT_FALSE(portal->address().empty()) << portal->error();
    return portal;
  }
  std::filesystem::path token_file() { return dir_.path() / "config" / "restore-token"; }

  testing::TempDir dir_;
};

TEST_F(PortalKeyboard, types_the_keystroke_after_asking_once_and_keeps_the_permission) {
  auto portal = start();
  if (portal->address().empty()) return;
  ASSERT_TRUE(portal::offers_keyboard(portal->address()));
  auto keys = portal::create_portal_keyboard(token_file(), portal->address());

  auto typed = keys->tap({{"Control_L", "Shift_L"}, "v"});
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(portal->keysyms(),
            (std::vector<PortalKeysym>{
                {kControlL, 1}, {kShiftL, 1}, {kV, 1}, {kV, 0}, {kShiftL, 0}, {kControlL, 0}}));
  ASSERT_TRUE(keys->tap({{}, "space"}));
  auto calls = portal->calls();
  EXPECT_EQ(count(calls, "RemoteDesktop.CreateSession"), 1u);
  EXPECT_EQ(count(calls, "RemoteDesktop.SelectDevices"), 1u);
  EXPECT_EQ(count(calls, "RemoteDesktop.Start"), 1u) << "the user was asked more than once";
  EXPECT_EQ(count(calls, "RemoteDesktop.NotifyKeyboardKeysym"), 8u);
  EXPECT_EQ(read_file(token_file()), "fake-restore-token");

  // The next run brings the token, so the desktop need not ask.
  keys.reset();
  auto next_run = portal::create_portal_keyboard(token_file(), portal->address());
  ASSERT_TRUE(next_run->tap({{"Control_L"}, "v"}));
  EXPECT_EQ(portal->restore_tokens_seen(), (std::vector<std::string>{"", "fake-restore-token"}));
}

TEST_F(PortalKeyboard, starts_a_new_session_when_the_desktop_closed_the_old_one) {
  auto portal = start();
  if (portal->address().empty()) return;
  auto keys = portal::create_portal_keyboard(token_file(), portal->address());
  ASSERT_TRUE(keys->tap({{"Control_L"}, "v"}));
  ASSERT_EQ(portal->sessions().size(), 1u);
  portal->close_session(portal->sessions()[0]);
  // The Closed signal reaches the keyboard's thread before its next stroke
  // at the latest; until then a stroke on the old session is still taken.
  bool restarted = false;
  for (int i = 0; i < 200 && !restarted; ++i) {
    ASSERT_TRUE(keys->tap({{}, "space"}));
    restarted = portal->sessions().size() == 2;
    if (!restarted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(restarted) << "no new session after the desktop closed the first";
  EXPECT_EQ(portal->restore_tokens_seen().back(), "fake-restore-token");
}

TEST_F(PortalKeyboard, a_refusal_stands_for_the_run_and_nothing_is_typed) {
  FakeDesktopPortal::Options refused;
  refused.start_response = 1;
  auto portal = start(refused);
  if (portal->address().empty()) return;
  auto keys = portal::create_portal_keyboard(token_file(), portal->address());
  auto first = keys->tap({{"Control_L"}, "v"});
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("did not allow the remote-desktop keyboard"), std::string::npos)
      << first.error();
  auto asked = portal->calls().size();
  auto second = keys->tap({{"Control_L"}, "v"});
  ASSERT_FALSE(second);
  EXPECT_EQ(portal->calls().size(), asked) << "the user was asked again";
  EXPECT_TRUE(portal->keysyms().empty());
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

TEST_F(PortalKeyboard, without_a_portal_keyboard_the_stroke_fails_saying_so) {
  FakeDesktopPortal::Options pointer_only;
  pointer_only.device_types = 2;
  FakeDesktopPortal::Options no_remote_desktop;
  no_remote_desktop.remote_desktop = false;
  for (const auto& options : {pointer_only, no_remote_desktop}) {
    auto portal = start(options);
    if (portal->address().empty()) return;
    EXPECT_FALSE(portal::offers_keyboard(portal->address()));
    auto keys = portal::create_portal_keyboard(token_file(), portal->address());
    auto typed = keys->tap({{"Control_L"}, "v"});
    ASSERT_FALSE(typed);
    EXPECT_NE(typed.error().find("offers no remote-desktop keyboard"), std::string::npos)
        << typed.error();
  }
}

// The paste keys of a Wayland session without a virtual keyboard: the
// portal's keyboard where there is one, else a stroke that fails.
TEST_F(PortalKeyboard, the_paste_keys_fall_back_to_the_portal_and_then_to_nothing) {
  auto portal = start();
  if (portal->address().empty()) return;
  auto no_compositor = []() -> Result<std::shared_ptr<wayland::Client>> {
    return fail(std::string("no Wayland display"));
  };
  auto with_portal = wayland::create_paste_keys(no_compositor, [&] {
    return portal::create_portal_keyboard(token_file(), portal->address());
  });
  ASSERT_TRUE(with_portal->tap({{"Control_L"}, "v"}));
  EXPECT_EQ(portal->keysyms().size(), 4u);

  auto with_nothing = wayland::create_paste_keys(
      no_compositor, []() -> std::shared_ptr<KeySynthesizer> { return nullptr; });
  auto typed = with_nothing->tap({{"Control_L"}, "v"});
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find("neither a virtual keyboard"), std::string::npos) << typed.error();
}

}  // namespace
}  // namespace lorvo::platform
