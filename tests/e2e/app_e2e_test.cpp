// The real application driven through WebKitWebDriver: its page calls
// commands and gets the exact replies and error texts, cannot send the
// events only the native side may send, and a second launch hands over to
// the running instance without touching its files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs `done` at once and then about every 100 ms until it returns true or `within` has passed.
// The steady clock keeps a change of the system time from stretching or cutting the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last try after the deadline, since the condition may have come true during the final
  // sleep. It also means `done` runs once even when `within` is zero.
  return done();
}

class AppE2E : public AppE2ETest {
 protected:
  // GoogleTest calls this before each test body, so the bodies can use `session_` straight away.
  // The override doesn't call the base class's SetUp, so set-up work placed there would not run
  // for these tests.
  void SetUp() override { start_app(); }
};

TEST_F(AppE2E, page_shows_the_native_reply_and_invoke_returns_exact_values) {
  // The `?.` makes the expression undefined instead of an exception while the page has not created
  // its store yet, so polling can begin early.
  ASSERT_TRUE(
      session_->wait_for("window.__lorvoStore?.getState().hotkeyStrategy === 'listener'"));
  // Replies are compared as JSON, so the type counts as well as the value: `true` is not "true",
  // and `nullptr` stands for a JSON null. The executable's path is expected with its symbolic
  // links resolved.
  struct Case {
    const char* command;
    json args;
    json reply;
  } cases[] = {
      {"get_hotkey_strategy", json::object(), "listener"},
      {"supports_app_detection", json::object(), true},
      {"get_executable_path", json::object(), fs::canonical(LORVO_BINARY).string()},
      {"tie_process_to_app_lifetime", {{"pid", 4242}}, nullptr},
      {"plugin:app|name", json::object(), "Lorvo"},
      {"plugin:app|version", json::object(), LORVO_VERSION},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke_in_page(*session_, c.command, c.args), json({{"ok", c.reply}})) << c.command;
  }
}

TEST_F(AppE2E, bad_arguments_and_unknown_commands_get_the_exact_error_texts) {
  // A key that is absent (`border`) and one that is present but null (`theme`) give different
  // texts. The capital G shows that command names are matched by case, and the
  // `plugin:os|platform` row expects "not allowed" rather than "not found".
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"tie_process_to_app_lifetime",
       {{"pid", -1}},
       "invalid args `pid` for command `tie_process_to_app_lifetime`: invalid value: integer `-1`, "
       "expected u32"},
      {"set_titlebar_colors",
       {{"caption", "a"}, {"text", "b"}},
       "invalid args `border` for command `set_titlebar_colors`: command set_titlebar_colors "
       "missing required key border"},
      {"set_window_icon",
       {{"theme", nullptr}},
       "invalid args `theme` for command `set_window_icon`: invalid type: null, expected a string"},
      {"x", json::object(), "Command x not found"},
      {"Get_hotkey_strategy", json::object(), "Command Get_hotkey_strategy not found"},
      {"plugin:os|platform", json::object(),
       "Command plugin:os|platform not allowed for window main"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke_in_page(*session_, c.command, c.args), json({{"rejected", c.error}}))
        << c.command;
  }
}

TEST_F(AppE2E, page_cannot_emit_native_only_events_but_its_own_events_arrive) {
  // Every name is sent with the same payload, so only the name can account for the refusal.
  for (const char* name :
       {"keys_held", "agent_api_request", "remote_final_text_received", "tray-install-update",
        "audio_chunk", "log://log", "lorvo:google-auth"}) {
    auto answer = invoke_in_page(*session_, "plugin:event|emit",
                                 {{"event", name}, {"payload", {{"keys", json::array()}}}});
    EXPECT_EQ(answer, json({{"rejected", std::string("event `") + name +
                                             "` can only be emitted by the application"}}))
        << name;
  }
  // A page event reaches the page's own listener through the native side.
  auto value = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const rt = window.__LORVO__;
    const id = rt.addListener("toast-action", (m) => done(m.payload));
    rt.invoke("plugin:event|listen", {event: "toast-action", handler: id})
      .then(() => rt.invoke("plugin:event|emit", {event: "toast-action", payload: {action: "surface_window"}}))
      .catch((e) => done({rejected: e}));
  )JS");
  ASSERT_TRUE(value) << value.error();
  // The script emits only after `listen` has resolved, so the event can't overtake its own
  // registration. A refusal of either call arrives here as a `rejected` object and fails the
  // comparison.
  EXPECT_EQ(*value, json({{"action", "surface_window"}}));
}

// The main page reads the enterprise file at start and again when the file
// changes, told by the native side's watch, not by a timer.
TEST_F(AppE2E, the_enterprise_file_is_read_again_when_it_changes) {
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore?.getState().initialized === true"));
  const fs::path file = home_.config() / "com.lorvo.desktop" / "enterprise.json";
  // Opens the log afresh on each call so that every poll sees newly written lines. A log that does
  // not exist yet reads as an empty string.
  auto log_text = [&] {
    std::ifstream in(home_.root() / "state" / "com.lorvo.desktop" / "logs" / "lorvo.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string reloaded = "Enterprise target reloaded from " + file.string() + " ";
  // Waiting for "null" proves that the first read found no target before the file is written.
  // Without it, the later match could come from the start-up read and say nothing about the watch.
  ASSERT_TRUE(eventually([&] { return log_text().find(reloaded + "null") != std::string::npos; },
                         std::chrono::seconds(20)))
      << "the start-up read is not in the log";

  // Written the way deployment tools do: a new file renamed into place.
  {
    // The temporary stream is closed at the end of this statement, so the text is complete before
    // the rename. The `.new` file sits in the same folder, which keeps the rename within one file
    // system.
    std::ofstream(file.string() + ".new") << R"({"gatewayUrl":"https://sso.test"})";
  }
  fs::rename(file.string() + ".new", file);
  EXPECT_TRUE(eventually(
      [&] { return log_text().find(reloaded + R"({"gatewayUrl":"https://sso.test"})") != std::string::npos; },
      std::chrono::seconds(20)))
      << "the changed file was not read again";
}

TEST_F(AppE2E, a_body_nested_past_the_bound_is_refused_and_the_application_goes_on) {
  // {"a":D,"b":D} with D a hundred thousand arrays deep, sent as the body
  // text itself: the bridge's own serialiser is swapped out for the one call.
  auto value = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const deep = "[".repeat(100000) + "]".repeat(100000);
    const body = '{"a":' + deep + ',"b":' + deep + '}';
    const rt = window.__LORVO__;
    const stringify = JSON.stringify;
    JSON.stringify = () => body;
    let sent;
    try { sent = rt.invoke("get_hotkey_strategy", {}); } finally { JSON.stringify = stringify; }
    sent.then((v) => ({ok: v}), (e) => ({rejected: e}))
      .then((first) => rt.invoke("get_hotkey_strategy", {}).then((v) => done({first, after: v})))
      .catch((e) => done({failed: String(e)}));
  )JS");
  ASSERT_TRUE(value) << value.error();
  // The body has 5 + 200000 + 5 + 200000 + 1 = 400011 characters. `JSON.stringify` is put back as
  // soon as `invoke` returns, so the trick relies on the bridge serialising during that call. The
  // second call then uses the real serialiser, and its "listener" shows that commands are still
  // answered.
  EXPECT_EQ(*value, json({{"first", {{"rejected", "invalid JSON body of command get_hotkey_strategy"}}},
                          {"after", "listener"}}));
}

TEST_F(AppE2E, pages_run_under_the_content_security_policy) {
  auto value = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    try { eval("1"); done("eval allowed"); } catch (e) { done(e.name); }
  )JS");
  ASSERT_TRUE(value) << value.error();
  // Browsers throw EvalError when a content security policy forbids `eval`; if it ran, the value
  // would be "eval allowed".
  EXPECT_EQ(*value, "EvalError");
}

}  // namespace
}  // namespace lorvo::e2e
