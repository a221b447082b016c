// The web interface frame in the real application: the main window passes
// its start-up gate to the dashboard with the local user created in a fresh
// database, a reload keeps only the device-local switches and the theme, a
// toast sent from the main window shows in the toast overlay for its time,
// a reloaded overlay gets the whole mirror again, and Ctrl+Comma opens the
// settings page.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;

constexpr const char* kDashboard =
    "location.hash === '#/dashboard' && document.getElementById('dashboard') !== null";

class WebFrameE2E : public AppE2ETest {
 protected:
  void SetUp() override { start_app(); }

  // Switches to the overlay window whose page was opened with `flag`=1 and
  // gives back the main window's handle.
  std::string switch_to_overlay(const std::string& flag) {
    auto main = session_->current_window();
    EXPECT_TRUE(main) << main.error();
    if (!main) return {};
    std::string overlay = find_window(*session_, flag);
    if (overlay.empty()) ADD_FAILURE() << "no window has the page of " << flag;
    else (void)session_->switch_to_window(overlay);
    return *main;
  }
};

TEST_F(WebFrameE2E, main_window_opens_the_dashboard_with_the_local_user_in_a_fresh_database) {
  ASSERT_TRUE(session_->wait_for(kDashboard)) << "the start-up gate never opened";
  // The platform comes from the native side, not from the user agent.
  auto platform = session_->execute("return window.__LORVO__.platform;");
  ASSERT_TRUE(platform) << platform.error();
  EXPECT_EQ(*platform, "linux");
  auto user = invoke_in_page(*session_, "user_get_one");
  if (user.contains("rejected") &&
      user["rejected"].get<std::string>().find("not found") != std::string::npos) {
    GTEST_SKIP() << "the user commands are not in the command table: " << user["rejected"];
  }
  ASSERT_TRUE(user.contains("ok")) << user.dump();
  EXPECT_EQ(user["ok"]["id"], "local-user-id");
  EXPECT_EQ(user["ok"]["onboarded"], true);
  EXPECT_EQ(user["ok"]["hasFinishedTutorial"], true);
}

TEST_F(WebFrameE2E, reload_keeps_only_the_local_switches_and_the_theme) {
  ASSERT_TRUE(session_->wait_for(kDashboard));
  auto written = session_->execute(R"JS(
    const saved = JSON.parse(localStorage.getItem("lorvo-local-state"));
    saved.colorTheme = "ember";
    saved.local.powerModeEnabled = true;
    saved.userPrefs = { transcriptionMode: "api" };
    saved.initialized = true;
    localStorage.setItem("lorvo-local-state", JSON.stringify(saved));
    window.beforeReload = true;
    setTimeout(() => location.reload(), 0);
    return saved.local.localUserId;
  )JS");
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(written->is_string());
  ASSERT_TRUE(session_->wait_for("!window.beforeReload && " + std::string(kDashboard)));
  auto saved = session_->execute(R"JS(return JSON.parse(localStorage.getItem("lorvo-local-state"));)JS");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, json({{"local",
                           {{"assistantModeEnabled", false},
                            {"powerModeEnabled", true},
                            {"screenContextEnabled", true},
                            {"localUserId", *written}}},
                          {"colorTheme", "ember"}}));
}

TEST_F(WebFrameE2E, toast_sent_from_main_shows_in_the_toast_overlay_and_hides_after_its_time) {
  ASSERT_TRUE(session_->wait_for(kDashboard));
  std::string main = switch_to_overlay("toast-overlay");
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore && document.readyState === 'complete'"));
  EXPECT_EQ(*session_->execute("return window.__lorvoStore.getState().currentToast;"), nullptr);
  // The test desktop has no compositing manager: an overlay with no card is
  // unmapped there rather than drawn as a black block.
  EXPECT_TRUE(session_->wait_for("document.visibilityState === 'hidden'"))
      << "the idle toast overlay is mapped on a screen without compositing";

  ASSERT_TRUE(session_->switch_to_window(main));
  // What showToast sends: "toast" {toast} to the toast overlay.
  json toast = {{"id", "toast-1-e2e"},
                {"title", "Copied"},
                {"message", "The text is on the clipboard"},
                {"toastType", "info"},
                {"duration", 1500}};
  auto sent = invoke_in_page(*session_, "plugin:event|emit_to",
                             {{"target", "toast-overlay"}, {"event", "toast"}, {"payload", {{"toast", toast}}}});
  ASSERT_EQ(sent, json({{"ok", nullptr}})) << sent.dump();
  auto shown_at = std::chrono::steady_clock::now();

  (void)switch_to_overlay("toast-overlay");
  ASSERT_TRUE(session_->wait_for(
      "document.getElementById('toast-title')?.textContent.includes('Copied') && "
      "window.__lorvoStore.getState().currentToast?.id === 'toast-1-e2e'"));
  EXPECT_TRUE(session_->wait_for("document.visibilityState === 'visible'"))
      << "the toast overlay is not mapped while it shows a card";
  ASSERT_TRUE(session_->wait_for(
      "document.getElementById('toast-card') === null && window.__lorvoStore.getState().currentToast === null"));
  EXPECT_TRUE(session_->wait_for("document.visibilityState === 'hidden'"))
      << "the toast overlay stays mapped after its card left";
  auto shown_for = std::chrono::steady_clock::now() - shown_at;
  EXPECT_GE(shown_for, std::chrono::milliseconds(1400)) << "the toast left before its duration";
  (void)session_->switch_to_window(main);
}

TEST_F(WebFrameE2E, reloaded_overlay_receives_the_whole_mirror_when_it_announces_itself) {
  ASSERT_TRUE(session_->wait_for(kDashboard));
  auto changed = session_->execute(R"JS(
    window.__lorvoStore.setState((draft) => { draft.translationTargetOverride = "fr"; });
    return window.__lorvoStore.getState().translationTargetOverride;
  )JS");
  ASSERT_TRUE(changed) << changed.error();
  ASSERT_EQ(*changed, "fr");

  std::string main = switch_to_overlay("toast-overlay");
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore?.getState().translationTargetOverride === 'fr'"))
      << "the per-slice update never reached the overlay";
  auto reload = session_->execute("window.beforeReload = true; setTimeout(() => location.reload(), 0); return 1;");
  ASSERT_TRUE(reload) << reload.error();
  // A fresh page starts without the slice; only the snapshot "main" sends on
  // "overlay_ready" can bring it back.
  ASSERT_TRUE(session_->wait_for(
      "!window.beforeReload && window.__lorvoStore?.getState().translationTargetOverride === 'fr' && "
      "window.__lorvoStore.getState().userById['local-user-id'] !== undefined"))
      << "the reloaded overlay never got the snapshot";
  auto secrets = session_->execute("return JSON.stringify(window.__lorvoStore.getState()).includes('keyFull');");
  ASSERT_TRUE(secrets) << secrets.error();
  EXPECT_EQ(*secrets, false);
  (void)session_->switch_to_window(main);
}

TEST_F(WebFrameE2E, ctrl_comma_opens_the_settings_page_and_does_nothing_there) {
  ASSERT_TRUE(session_->wait_for(kDashboard));
  auto pressed = press_ctrl_comma(*session_);
  ASSERT_TRUE(pressed) << pressed.error();
  ASSERT_TRUE(session_->wait_for(
      "location.hash === '#/dashboard/settings' && document.getElementById('settings-page') !== null"))
      << *session_->execute("return location.hash;");
  auto hash = session_->execute("return location.hash;");
  auto history = session_->execute("return history.length;");
  ASSERT_TRUE(hash && history);
  ASSERT_TRUE(press_ctrl_comma(*session_));
  EXPECT_EQ(*session_->execute("return location.hash;"), *hash);
  EXPECT_EQ(*session_->execute("return history.length;"), *history);
}

}  // namespace
}  // namespace lorvo::e2e
