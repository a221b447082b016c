// The microphone, audio and more-settings dialogs in the real application
// under the test desktop, whose PulseAudio microphone plays speech without
// pause: the microphone dialog lists the virtual microphone and its choice
// lands in the database; the microphone test records it and offers a
// preview; the audio and more-settings controls reach the database and show
// the stored values again after a reload.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The PulseAudio source of tests/env/desktop.
constexpr const char* kVirtualMicrophone = "Test_Microphone";

// Stricter than kMainInitialized: the tests read fields of userById['local-user-id'] directly, and
// those scripts would throw while the record is undefined.
constexpr const char* kLoaded =
    "window.__lorvoStore && window.__lorvoStore.getState().initialized === true &&"
    " window.__lorvoStore.getState().userById['local-user-id'] !== undefined";

// One column of one row of the application's database, read on a
// connection of our own, as text (null when the row or value is missing).
std::optional<std::string> stored(const fs::path& database, const std::string& sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it must still be closed;
    // closing null does nothing.
    sqlite3_close(raw);
    return std::nullopt;
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
  // Declared after `db`, so it is destroyed first: sqlite3_close refuses to close a connection
  // that still has an unfinalized statement.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(statement, sqlite3_finalize);
  if (sqlite3_step(statement) != SQLITE_ROW || sqlite3_column_type(statement, 0) == SQLITE_NULL)
    return std::nullopt;
  // The text belongs to the statement and dies with it, so it is copied before the guards run.
  // SQLite converts numbers on the way: an integer 1 reads as "1", a real 0.35 as "0.35".
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
}

// Drives the dialogs through the page's store and DOM, then checks the result in two places: the
// store, by waiting, and the database file, by a direct read. Wait for the page to show a change
// before reading the database, since the read itself does not retry.
class DeviceSettingsE2E : public AppE2ETest {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use session_
  // without checking it.
  void SetUp() override { start_app(home_.environment(), kLoaded); }

  fs::path database() const { return home_.config() / "com.lorvo.desktop" / "lorvo.db"; }

  // The column name is spliced into the SQL because a bound parameter cannot name a column; pass
  // literals only.
  std::optional<std::string> preference(const std::string& column) {
    return stored(database(), "SELECT " + column + " FROM user_preferences WHERE user_id = 'local-user-id'");
  }
  std::optional<std::string> profile(const std::string& column) {
    return stored(database(), "SELECT " + column + " FROM user_profiles WHERE id = 'local-user-id'");
  }

  // Runs a synchronous body, which must return its own value. A driver failure becomes an object,
  // so a comparison with `true` fails and prints the error text.
  json script(const std::string& body, const json& args = json::array()) {
    auto value = session_->execute(body, args);
    if (!value) return {{"driver_error", value.error()}};
    return *value;
  }

  void open_dialog(const std::string& flag, const std::string& dialog) {
    // The flag is set in the store instead of clicking through menus. A successful script gives
    // plain `true`, for which contains() is false.
    ASSERT_FALSE(script("window.__lorvoStore.setState((d) => { d.settings[arguments[0]] = true; }); return true;",
                        json::array({flag}))
                     .contains("driver_error"));
    // The name goes into the attribute selector unquoted, so it must be a valid CSS identifier,
    // such as more-settings.
    ASSERT_TRUE(session_->wait_for("document.querySelector('[data-dialog=" + dialog + "]') !== null", 5000))
        << dialog << " never opened";
  }

  void click(const std::string& selector) {
    // dump() turns the selector into a quoted JavaScript string, escaping the quotes inside it.
    // Elements without a `disabled` property pass the test, as undefined is falsy.
    ASSERT_TRUE(session_->wait_for("(() => { const e = document.querySelector(" + json(selector).dump() +
                                       "); return e !== null && !e.disabled; })()",
                                   5000))
        << selector << " never became clickable";
    // This is a scripted click, not a user gesture; use pointer_click where the page needs one.
    ASSERT_EQ(script("document.querySelector(arguments[0]).click(); return true;", json::array({selector})), true);
  }

  // Opens the drop-down labelled `label` and picks the option `option`
  // selects.
  void choose(const std::string& label, const std::string& option) {
    // Sends a mousedown of the primary button instead of calling click(); it bubbles so that
    // handlers on ancestors see it too.
    ASSERT_EQ(script("document.querySelector(`[role=combobox][aria-label=\"${arguments[0]}\"]`)"
                     ".dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0})); return true;",
                     json::array({label})),
              true);
    // The option may appear only once the list has opened; click() waits for it.
    click(option);
  }

  void reload() {
    // The marker lives on the old page's window and vanishes with it. Without it the wait below
    // could succeed at once on the page that is about to go. The timeout lets this script return
    // before the navigation starts.
    ASSERT_TRUE(script("window.beforeReload = true; setTimeout(() => location.reload(), 0); return true;") == true);
    ASSERT_TRUE(session_->wait_for("!window.beforeReload && " + std::string(kLoaded)));
  }
};

TEST_F(DeviceSettingsE2E, the_microphone_dialog_lists_the_virtual_microphone_and_stores_the_choice) {
  open_dialog("microphoneDialogOpen", "microphone");
  const std::string option = std::string("[role=option][data-microphone=\"") + kVirtualMicrophone + "\"]";
  // Opens the list by hand instead of through choose(), because the options are inspected before
  // one is picked.
  ASSERT_EQ(script("document.querySelector('[role=combobox][aria-label=Microphone]')"
                   ".dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0})); return true;"),
            true);
  ASSERT_TRUE(session_->wait_for("document.querySelector(" + json(option).dump() + ") !== null", 10000))
      << "the virtual microphone was never listed";
  auto listed = script("return [...document.querySelectorAll('[role=option]')].map((o) => o.textContent);");
  ASSERT_TRUE(listed.is_array()) << listed.dump();
  // textContent joins the text of nested elements with nothing between them, hence the missing
  // space. The automatic choice has to come first.
  EXPECT_EQ(listed[0], "AutomaticRecommended");
  click(option);

  click("[data-action=save-microphone]");
  // The notice is the sign that saving has finished; reading the database earlier could find the
  // old value.
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-dialog=microphone]').textContent"
                                 ".includes('Preference saved.')",
                                 5000));
  EXPECT_EQ(preference("preferred_microphone"), kVirtualMicrophone);
}

// Follows the panel's data-test-state from recording back to idle, then checks what the run left
// behind: a preview of plausible size, a play button, an emptied level list and no capture still
// running.
TEST_F(DeviceSettingsE2E, the_microphone_test_records_the_virtual_microphone_and_offers_a_preview) {
  open_dialog("microphoneDialogOpen", "microphone");
  click("[data-action=record-test]");
  ASSERT_TRUE(session_->wait_for(
      "document.querySelector('[data-role=microphone-test]').dataset.testState === 'recording'", 10000));
  // The speech the microphone plays moves the live waveform.
  ASSERT_TRUE(session_->wait_for(
      "[...document.querySelectorAll('[data-role=waveform] [data-level]')].some((b) => Number(b.dataset.level) > 0)",
      10000))
      << "the waveform never moved";
  // Let the test run about as long as a user would say a sentence.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  click("[data-action=finish-test]");
  ASSERT_TRUE(session_->wait_for(
      "document.querySelector('[data-role=microphone-test]').dataset.testState === 'idle'", 10000));
  // One script collects all the values, so they describe the same moment.
  auto panel = script(
      "const p = document.querySelector('[data-role=microphone-test]');"
      "return {bytes: Number(p.dataset.previewBytes), play: document.querySelector('[data-action=play-preview]') !== null,"
      " text: p.textContent, levels: window.__lorvoStore.getState().audioLevels.length};");
  // A driver_error object has no "bytes"; stopping here keeps the reads below from throwing on
  // null.
  ASSERT_FALSE(panel.contains("driver_error")) << panel.dump();
  // At least half a second of 16-bit samples at 16 kHz behind the header.
  EXPECT_GT(panel["bytes"].get<int>(), 44 + 2 * 8000) << panel.dump();
  EXPECT_TRUE(panel["play"].get<bool>());
  EXPECT_EQ(panel["levels"], 0);
  // The microphone played speech throughout, so the panel must not claim that it heard none.
  EXPECT_EQ(panel["text"].get<std::string>().find("didn't detect"), std::string::npos);
  // The capture was released: a stop now finds nothing running, and says so
  // with no samples and a sample rate of 0. The samples arrive as a typed
  // array, which a script result cannot carry: the page reports their count.
  auto stop = session_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__LORVO__.invoke('stop_recording')"
      "  .then(v => done({sampleRate: v.sampleRate, samples: v.samples instanceof Float32Array ? v.samples.length : null}),"
      "        e => done({rejected: String(e)}));");
  ASSERT_TRUE(stop) << stop.error();
  // The comparison is exact, so a rejected call, or samples that are no Float32Array and come back
  // as null, fails as well.
  EXPECT_EQ(*stop, json({{"sampleRate", 0}, {"samples", 0}}));
}

TEST_F(DeviceSettingsE2E, audio_and_more_settings_reach_the_database_and_survive_a_reload) {
  open_dialog("audioDialogOpen", "audio");
  // Turns the chime off: the wait below for `false` relies on it being on in a fresh profile.
  click("[data-field=interaction-chime] input");
  // Calls the native setter from the prototype, so a `value` property that a UI framework puts on
  // the element itself does not intercept the write. The input and change events then announce it,
  // as moving and releasing the slider would.
  ASSERT_EQ(script(R"JS(
      const slider = document.querySelector('[data-field=audio-dim] input[type=range]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(slider, "0.35");
      slider.dispatchEvent(new Event("input", { bubbles: true }));
      slider.dispatchEvent(new Event("change", { bubbles: true }));
      return true;
  )JS"),
            true);
  // The `?.` makes the condition merely false, not an error, while userPrefs is not set.
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().userPrefs?.dictationAudioDim === 0.35", 5000));
  ASSERT_TRUE(session_->wait_for(
      "window.__lorvoStore.getState().userById['local-user-id'].playInteractionChime === false", 5000));
  ASSERT_EQ(script("window.__lorvoStore.setState((d) => { d.settings.audioDialogOpen = false; }); return true;"),
            true);

  open_dialog("moreSettingsDialogOpen", "more-settings");
  click("[data-field=incognito] input");
  // Comes after incognito because the stats switch depends on it, as the end of this test shows;
  // click() waits if the switch is still disabled.
  click("[data-field=incognito-stats] input");
  // Stored the other way round: switching "show updates" off sets ignoreUpdateDialog, so the
  // column reads "1" while the box is unchecked after the reload.
  click("[data-field=show-updates] input");
  ASSERT_TRUE(session_->wait_for("(() => { const p = window.__lorvoStore.getState().userPrefs;"
                                 " return p.incognitoModeIncludeInStats && p.ignoreUpdateDialog; })()",
                                 5000));
  choose("Dictation pill visibility", "[role=option][data-value=persistent]");
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().userPrefs.dictationPillVisibility === 'persistent'", 5000));
  choose("Tone mode", "[role=option][data-value=manual]");
  // Tone mode belongs to the user's profile, not the preferences, so it is awaited in userById and
  // read from user_profiles below.
  ASSERT_TRUE(session_->wait_for(
      "window.__lorvoStore.getState().userById['local-user-id'].stylingMode === 'manual'", 5000));

  // Switches are stored as integers and read back as "0" or "1". EXPECT lets one run report every
  // wrong column.
  EXPECT_EQ(profile("play_interaction_chime"), "0");
  EXPECT_EQ(profile("styling_mode"), "manual");
  EXPECT_EQ(preference("dictation_audio_dim"), "0.35");
  EXPECT_EQ(preference("incognito_mode_enabled"), "1");
  EXPECT_EQ(preference("incognito_mode_include_in_stats"), "1");
  EXPECT_EQ(preference("ignore_update_dialog"), "1");
  EXPECT_EQ(preference("dictation_pill_visibility"), "persistent");

  // The reload throws away the page's store, so what the dialogs show from here on has to come
  // from storage.
  reload();
  open_dialog("audioDialogOpen", "audio");
  auto audio = script(
      "return {chime: document.querySelector('[data-field=interaction-chime] input').checked,"
      " dim: document.querySelector('[data-role=dim-label]').textContent};");
  // The label shows the stored fraction as a percentage: 0.35 becomes "35%".
  EXPECT_EQ(audio, json({{"chime", false}, {"dim", "35%"}}));
  ASSERT_EQ(script("window.__lorvoStore.setState((d) => { d.settings.audioDialogOpen = false; }); return true;"),
            true);
  open_dialog("moreSettingsDialogOpen", "more-settings");
  // A missing switch gives null instead of a script error, so the comparison below shows which one
  // is absent.
  auto more = script(R"JS(
      const checked = (f) => document.querySelector(`[data-field=${f}] input`)?.checked ?? null;
      const shown = (label) => document.querySelector(`[role=combobox][aria-label="${label}"]`).textContent;
      return { incognito: checked("incognito"), stats: checked("incognito-stats"), updates: checked("show-updates"),
               pill: shown("Dictation pill visibility"), tone: shown("Tone mode") };
  )JS");
  EXPECT_EQ(more, json({{"incognito", true},
                        {"stats", true},
                        {"updates", false},
                        {"pill", "Persistent"},
                        {"tone", "Manual"}}));

  // Incognito off takes its stats switch with it, in the database too.
  click("[data-field=incognito] input");
  // Only the incognito switch was clicked; once the store shows it off, both columns are read.
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().userPrefs.incognitoModeEnabled === false", 5000));
  EXPECT_EQ(preference("incognito_mode_enabled"), "0");
  EXPECT_EQ(preference("incognito_mode_include_in_stats"), "0");
}

}  // namespace
}  // namespace lorvo::e2e
