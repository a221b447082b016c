// The settings page and the page header in the real application on a
// private home: Ctrl+Comma lands on the settings page, "Start on system
// startup" writes and removes the desktop's autostart entry (and the page
// reads it back after a reload), "Clear local data" empties the database and
// reloads, the profile dialog saves the user's name, and a theme swatch
// switches the colour theme.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;

// This is also waited for after reloads on the settings route, so the dashboard element has to be
// present there too. await_reload() puts another condition in front of it, which works without
// brackets because all parts are joined by &&.
constexpr const char* kReady =
    "window.__lorvoStore && window.__lorvoStore.getState().initialized === true && "
    "document.getElementById('dashboard') !== null";

// The helpers live on window and vanish with the page, which await_reload() relies on. type()
// calls the value setter of the input prototype, going past any value property defined on the
// element itself, and then sends a bubbling input event so that listeners higher up notice the
// change. It works for input elements only.
constexpr const char* kUiHelpers = R"JS(
  window.__ui = {
    q: (sel) => document.querySelector(sel),
    click(sel) { document.querySelector(sel).click(); },
    type(sel, value) {
      const el = document.querySelector(sel);
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    },
    state: () => window.__lorvoStore.getState(),
  };
  return true;
)JS";

class SettingsE2E : public AppE2ETest {
 protected:
  void SetUp() override {
    start_app(home_.environment(), kReady);
    // A fatal failure inside start_app() returns only from that function, so it is checked here
    // before the session is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_->execute(kUiHelpers));
  }

  std::filesystem::path autostart_entry() const {
    return home_.config() / "autostart" / "com.lorvo.desktop.desktop";
  }

  // The element may be drawn late, so the click waits for it. The selector is pasted between
  // single quotes in the wait and must not contain one itself; attribute values are therefore
  // written bare, as in [data-entry=clear-local-data]. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE, since a failed assertion here would not stop the test.
  void click(const std::string& selector) {
    ASSERT_TRUE(session_->wait_for("__ui.q('" + selector + "') !== null"))
        << "nothing matches " << selector << " at " << hash();
    auto clicked = session_->execute("__ui.click(arguments[0]); return true;", json::array({selector}));
    ASSERT_TRUE(clicked) << clicked.error();
  }

  void open_settings_with_ctrl_comma() {
    auto pressed = press_ctrl_comma(*session_);
    ASSERT_TRUE(pressed) << pressed.error();
    ASSERT_TRUE(session_->wait_for(
        "location.hash === '#/dashboard/settings' && document.getElementById('settings-page') !== null"))
        << hash();
  }

  // Reloads the page (or waits for the reload the page started itself) and
  // puts the helpers back.
  void await_reload() {
    // The old page still has its helpers, so their absence proves that a new page is there. The
    // caller must have set off a reload first, or the wait runs to its limit.
    ASSERT_TRUE(session_->wait_for(std::string("!window.__ui && ") + kReady, 30000)) << "the page never reloaded";
    ASSERT_TRUE(session_->execute(kUiHelpers));
  }

  // This is meant for failure messages: it gives the quoted hash, or the driver's error text if
  // the page cannot be asked.
  std::string hash() {
    auto value = session_->execute("return location.hash;");
    return value ? value->dump() : value.error();
  }

  // A failed command is recorded without stopping the test, and the caller gets a null value. Null
  // has size 0, so a later size check fails as well.
  json ok(const std::string& command, const json& args = json::object()) {
    auto reply = invoke_in_page(*session_, command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", json());
  }
};

TEST_F(SettingsE2E, start_on_system_startup_writes_and_removes_the_autostart_entry) {
  ASSERT_NO_FATAL_FAILURE(open_settings_with_ctrl_comma());
  ASSERT_FALSE(std::filesystem::exists(autostart_entry()));
  // The page must have finished reading the current state before the switch is clicked.
  ASSERT_TRUE(session_->wait_for("__ui.state().settings.autoLaunchStatus === 'success'"));

  ASSERT_NO_FATAL_FAILURE(click("#start-on-startup"));
  // The status was already "success" before the click, so it says nothing alone; the wait also
  // needs the enabled flag to turn true.
  ASSERT_TRUE(session_->wait_for("__ui.state().settings.autoLaunchStatus === 'success' && "
                                 "__ui.state().settings.autoLaunchEnabled === true"))
      << session_->execute("return __ui.state().settings;")->dump();
  EXPECT_TRUE(std::filesystem::exists(autostart_entry()));

  // A new page learns the state from the entry itself.
  ASSERT_TRUE(session_->execute("setTimeout(() => location.reload(), 0); return true;"));
  ASSERT_NO_FATAL_FAILURE(await_reload());
  ASSERT_TRUE(session_->wait_for("__ui.state().settings.autoLaunchStatus === 'success' && "
                                 "__ui.state().settings.autoLaunchEnabled === true && "
                                 "__ui.q('#start-on-startup')?.checked === true"))
      << session_->execute("return __ui.state().settings;")->dump();

  ASSERT_NO_FATAL_FAILURE(click("#start-on-startup"));
  ASSERT_TRUE(session_->wait_for("__ui.state().settings.autoLaunchStatus === 'success' && "
                                 "__ui.state().settings.autoLaunchEnabled === false"));
  EXPECT_FALSE(std::filesystem::exists(autostart_entry()));
}

TEST_F(SettingsE2E, clear_local_data_with_the_phrase_empties_the_database_and_reloads) {
  // The term goes in through the native command, which takes createdAt as a number and not as the
  // page's date text.
  ok("term_create", {{"term",
                      {{"id", "term-fox"},
                       {"createdAt", 1},
                       {"createdByUserId", "local-user-id"},
                       {"sourceValue", "fox"},
                       {"destinationValue", "Firefox"},
                       {"isReplacement", true},
                       {"isDeleted", false}}}});
  // Without a row here, the empty list at the end would prove nothing.
  ASSERT_EQ(ok("term_list").size(), 1u);

  ASSERT_NO_FATAL_FAILURE(open_settings_with_ctrl_comma());
  ASSERT_NO_FATAL_FAILURE(click("[data-entry=clear-local-data]"));
  ASSERT_TRUE(session_->wait_for("__ui.q('#clear-confirmation') !== null"));
  EXPECT_EQ(*session_->execute("return __ui.q('#clear-local-data-confirm').disabled;"), true);
  // The spaces around the word are deliberate: they must not keep the confirm button disabled.
  ASSERT_TRUE(session_->execute("__ui.type('#clear-confirmation', ' Clear '); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.q('#clear-local-data-confirm').disabled === false"));
  ASSERT_NO_FATAL_FAILURE(click("#clear-local-data-confirm"));

  // The test starts no reload itself here; the page has to do so after clearing.
  ASSERT_NO_FATAL_FAILURE(await_reload());
  EXPECT_EQ(ok("term_list"), json::array());
  EXPECT_FALSE(session_->execute("return __ui.state().settings.clearLocalDataDialogOpen;")->get<bool>());
}

TEST_F(SettingsE2E, the_profile_dialog_saves_the_trimmed_name) {
  ASSERT_NO_FATAL_FAILURE(click("#profile-menu-button"));
  ASSERT_NO_FATAL_FAILURE(click("#open-profile-dialog"));
  ASSERT_TRUE(session_->wait_for("__ui.q('#profile-username') !== null"));
  ASSERT_TRUE(session_->execute("__ui.type('#profile-username', '  Ana Lopez '); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.q('#profile-save').disabled === false"));
  ASSERT_NO_FATAL_FAILURE(click("#profile-save"));
  // textContent joins the button's parts with nothing between them: the initials "AL" and the name
  // "Ana Lopez" read as "ALAna Lopez". The typed spaces are gone from both.
  ASSERT_TRUE(session_->wait_for("__ui.state().settings.profileDialogOpen === false && "
                                 "__ui.q('#profile-menu-button').textContent === 'ALAna Lopez'"))
      << session_->execute("return __ui.q('#profile-menu-button').textContent;")->dump();
  EXPECT_EQ(ok("user_get_one").value("name", ""), "Ana Lopez");
}

TEST_F(SettingsE2E, a_theme_swatch_switches_the_colour_theme_and_it_is_kept) {
  // The start theme must differ from the one picked below, or the switch would show no change.
  ASSERT_EQ(*session_->execute("return __ui.state().colorTheme;"), "signal");
  ASSERT_NO_FATAL_FAILURE(click("#theme-selector button[data-theme=ember]"));
  ASSERT_TRUE(session_->wait_for("__ui.state().colorTheme === 'ember' && "
                                 "__ui.q('#theme-selector button[data-theme=ember]').getAttribute('aria-pressed') === 'true'"));
  // The timeout lets the script answer before the page goes. The theme read afterwards comes from
  // a new page, so it must have been kept outside the old page's memory.
  ASSERT_TRUE(session_->execute("setTimeout(() => location.reload(), 0); return true;"));
  ASSERT_NO_FATAL_FAILURE(await_reload());
  EXPECT_EQ(*session_->execute("return __ui.state().colorTheme;"), "ember");
}

}  // namespace
}  // namespace lorvo::e2e
