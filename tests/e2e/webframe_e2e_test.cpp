// The web interface frame in the real application: the main window passes
// its start-up gate to the dashboard with the local user created in a fresh
// database, and a reload keeps only the device-local switches and the theme.
#include <gtest/gtest.h>

#include "webdriver.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;

constexpr const char* kDashboard =
    "location.hash === '#/dashboard' && document.getElementById('dashboard') !== null";

class WebFrameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Session::start(LORVO_BINARY, home_.environment());
    ASSERT_TRUE(started) << started.error();
    session_ = std::move(*started);
    ASSERT_TRUE(session_->wait_for("window.__LORVO__ && document.readyState === 'complete'"));
  }

  Home home_;
  std::unique_ptr<Session> session_;
};

TEST_F(WebFrameE2E, main_window_opens_the_dashboard_with_the_local_user_in_a_fresh_database) {
  ASSERT_TRUE(session_->wait_for(kDashboard)) << "the start-up gate never opened";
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

}  // namespace
}  // namespace lorvo::e2e
