// Changing the dictation hotkey in the real application: the "Keyboard
// shortcuts" dialog opens, a real click puts the dictation field into
// recording, XTest holds Control+Alt+D on the shared display, and the new
// combo lands in the database, reaches the keyboard listener and starts the
// next dictation while the old Control+Space starts none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "../platform/linux/insertion/support/target_app.h"
#include "../platform/linux/keyboard/x_desk.h"
#include "desktop_session.h"
#include "fakes/fake_stt_server.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::keyboard::Typist;
using namespace std::chrono_literals;

// The attribute value has double quotes because the test also pastes this selector into a
// single-quoted script string.
constexpr const char* kDictateField = "[data-hotkey-field=\"dictate\"]";

// The fixture brings the application to a state where a held hotkey can lead to an upload: a
// loopback speech service, a stored cloud key and a running keyboard listener. The test then
// drives the keys through typist_ and watches the page's store, the database and the service's
// requests.
class HotkeySettingsE2E : public AppE2ETest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("LORVO_TEST_MIC_FIFO"), nullptr) << "run under tests/env/desktop";
    stt_.set_default(fakes::HttpAction::json(200, json{{"text", "Settings hotkey check."}}.dump()));
    auto env = home_.environment();
    env["LORVO_GROQ_API_BASE"] = stt_.base_url();
    start_app(env);
    // An ASSERT inside a called function returns only from that function, so SetUp must check for
    // itself before it goes on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_->wait_for(kMainInitialized, 30000)) << "the main window never initialized";
    std::string main = find_window(*session_, "main");
    ASSERT_FALSE(main.empty());
    // Scripts run in the window the session is switched to, and the checks below read the main
    // window's store.
    ASSERT_TRUE(session_->switch_to_window(main));
    use_cloud_transcription();
    if (HasFatalFailure()) return;
    // Created last, so a SetUp that stops early leaves it null, which TearDown allows for.
    typist_ = std::make_unique<Typist>();
    // The typist's own table has no D: its key goes by key code.
    key_d_ = "Unknown(" + std::to_string(XKeysymToKeycode(typist_->display(), XK_d)) + ")";
  }

  // The modifiers go down before D, so the combo is complete when D is pressed. Where D has key
  // code 40, this types "+ControlLeft +Alt +Unknown(40)".
  void press_new_combo() { typist_->type("+ControlLeft +Alt +" + key_d_); }
  void release_new_combo() { typist_->type("-" + key_d_ + " -Alt -ControlLeft"); }

  void TearDown() override {
    // A failed assertion can leave the test while keys are held, and on a shared display they
    // would stay down for whoever uses it next. So every key the test may have pressed is released
    // here.
    if (typist_) typist_->type("-" + key_d_ + " -Space -Alt -ControlLeft");
    // session_ belongs to the base class and would otherwise outlive stt_. Ending it here keeps
    // the speech service up for as long as the session lasts.
    session_.reset();
  }

  // Failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
  // value. The caller then gets null JSON, hence the type checks on some of the replies.
  json ok(const std::string& command, const json& args = json::object()) {
    json reply = invoke_in_page(*session_, command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", json());
  }

  // A cloud key and the cloud route, then a reload so the page starts with
  // them; the listener runs once the accessibility permission reads granted
  // (stated here: the shared desktop's bus may belong to another test).
  void use_cloud_transcription() {
    json key = ok("api_key_create", {{"apiKey",
                                      {{"id", "key-groq"},
                                       {"name", "Groq"},
                                       {"provider", "groq"},
                                       {"key", "gsk_test_key_0123456789"}}}});
    // The stored preferences are read first and sent back whole, so settings other than the three
    // changed here keep their values.
    json prefs = ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
    if (!prefs.is_object()) prefs = json::object();
    prefs["userId"] = "local-user-id";
    prefs["transcriptionMode"] = "api";
    prefs["transcriptionApiKeyId"] = key.value("id", "key-groq");
    ok("user_preferences_set", {{"preferences", prefs}});
    // The marker lives only in the old page. Without it the wait below could be met by that page,
    // which is already initialized. The timeout lets the script return before the page goes away.
    ASSERT_TRUE(session_->execute(
        "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"));
    ASSERT_TRUE(
        session_->wait_for(std::string("!window.__beforeReload && ") + kMainInitialized, 30000));
    // This must follow the reload, because the change is made only in the page's store and a new
    // page would start without it.
    ASSERT_TRUE(
        session_->execute("window.__lorvoStore.setState((d) => { d.permissions.accessibility = "
                          "'authorized'; }); return true;"));
  }

  std::string text_of(const std::string& selector) {
    auto value = session_->execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
        json::array({selector}));
    return value && value->is_string() ? value->get<std::string>() : "";
  }

  // There is no wait here, so the caller makes sure the element is shown first.
  void click(const std::string& selector) {
    auto clicked = pointer_click(*session_, selector);
    ASSERT_TRUE(clicked) << clicked.error();
  }

  // The stored "dictate" hotkeys' key sets.
  std::vector<std::set<std::string>> stored_dictate_keys() {
    // Sets ignore the order in which the keys were stored, so a comparison depends only on which
    // keys belong to the combo.
    std::vector<std::set<std::string>> out;
    json list = ok("hotkey_list");
    if (!list.is_array()) return out;
    for (const auto& hotkey : list)
      if (hotkey.value("actionName", "") == "dictate")
        out.emplace_back(hotkey["keys"].begin(), hotkey["keys"].end());
    return out;
  }

  std::string phase() {
    auto value = session_->execute("return window.__lorvoStore.getState().overlayPhase;");
    return value && value->is_string() ? value->get<std::string>() : "";
  }

  // This looks at all requests since the service started, so it shows that an upload came, not
  // which combo caused it.
  bool upload_arrived() const {
    for (const auto& r : stt_.requests())
      if (r.path() == fakes::kTranscriptionsPath) return true;
    return false;
  }

  fakes::FakeSttServer stt_;
  std::unique_ptr<Typist> typist_;
  std::string key_d_;
};

TEST_F(HotkeySettingsE2E, recorded_combo_is_stored_and_replaces_the_default_for_dictation) {
  // The grab shows that the listener is at work. It also gives meaning to the later check that
  // Control+Space was let go, which would pass at once if it had never been taken.
  ASSERT_TRUE(
      eventually([&] { return control_space_is_grabbed_elsewhere(typist_->display()); }, 15s))
      << "the keyboard listener never took the default Control+Space";

  ASSERT_TRUE(
      session_->execute("window.__lorvoStore.setState((d) => { d.settings.shortcutsDialogOpen = "
                        "true; }); return true;"));
  ASSERT_TRUE(
      session_->wait_for(std::string("document.querySelector('") + kDictateField + "') !== null"))
      << "the dialog never showed the dictation field";
  EXPECT_EQ(text_of(kDictateField), "Ctrl + Space");

  click(kDictateField);
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().isRecordingHotkey === true"))
      << "clicking the field did not start recording";
  EXPECT_EQ(text_of(kDictateField), "Recording keys...");

  // The keys go down one after another and stay down until the page reports all three. Releasing
  // ends the recording, so letting go sooner could store a shorter combo.
  typist_->type("+ControlLeft");
  std::this_thread::sleep_for(100ms);
  typist_->type("+Alt");
  std::this_thread::sleep_for(100ms);
  typist_->type("+" + key_d_);
  ASSERT_TRUE(session_->wait_for("window.__lorvoHeldKeys.get().length === 3"))
      << "the page never heard Control+Alt+D held";
  release_new_combo();

  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().isRecordingHotkey === false"))
      << "releasing the keys did not end the recording";
  std::set<std::string> wanted{"Alt", "ControlLeft", "KeyD"};
  std::vector<std::set<std::string>> stored;
  // The write may land a little after the recording ends, so the database is polled. Exactly one
  // entry is expected: the new combo must replace Control+Space, not stand beside it.
  EXPECT_TRUE(eventually(
      [&] {
        stored = stored_dictate_keys();
        return stored.size() == 1 && stored[0] == wanted;
      },
      10s))
      << "stored dictate hotkeys: " << stored.size();
  // The label has its own order, with Alt first, though Control was pressed first.
  EXPECT_EQ(text_of(kDictateField), "Alt + Ctrl + D");

  ASSERT_TRUE(
      session_->execute("window.__lorvoStore.setState((d) => { d.settings.shortcutsDialogOpen = "
                        "false; }); return true;"));

  // The listener lets go of the old combo once it has the new ones.
  ASSERT_TRUE(
      eventually([&] { return !control_space_is_grabbed_elsewhere(typist_->display()); }, 10s))
      << "the listener still swallows Control+Space";
  typist_->type("+ControlLeft +Space");
  // When all is well this waits out the full 1.5 seconds, since only time can show that nothing
  // starts. The keys are released before the result is checked, so a failure leaves none held.
  bool started = eventually([&] { return phase() == "recording"; }, 1500ms);
  typist_->type("-Space -ControlLeft");
  EXPECT_FALSE(started) << "the old Control+Space still starts a dictation";
  // If the old combo did start a dictation, it must be over before the next step, or its phase
  // could be taken for the new combo's.
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === null"));

  press_new_combo();
  EXPECT_TRUE(eventually([&] { return phase() == "recording"; }, 10s))
      << "holding Control+Alt+D did not start recording; phase " << phase();
  // The combo is held for a second after recording starts, so there is audio to send when the
  // release ends the dictation.
  std::this_thread::sleep_for(1000ms);
  release_new_combo();
  EXPECT_TRUE(eventually([&] { return upload_arrived(); }, 20s))
      << "the new combo's recording was never transcribed";
  // The dictation should be finished before TearDown ends the session, not just uploaded.
  EXPECT_TRUE(
      session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === null", 20000));
}

}  // namespace
}  // namespace lorvo::e2e
