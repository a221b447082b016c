// The dashboard pages against the real application and a fresh database: a
// history row written through the page's repository shows on Home, its copy
// button puts the text on the clipboard, its delete button removes it from
// the page and the database; a spelling added on the Vocabulary page is
// stored by the native term commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_session.h"
#include "webdriver.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;

// The && order matters: getState is reached only once __lorvoStore exists, so polling a page that
// is still loading gives a falsy value instead of throwing.
constexpr const char* kLoaded =
    "location.hash === '#/dashboard' && window.__lorvoStore && window.__lorvoData &&"
    " window.__lorvoStore.getState().initialized && document.getElementById('home') !== null";

class PagesE2E : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can dereference session_
  // unchecked.
  void SetUp() override {
    auto started = Session::start(LORVO_BINARY, home_.environment());
    ASSERT_TRUE(started) << started.error();
    session_ = std::move(*started);
    ASSERT_TRUE(session_->wait_for(kLoaded)) << "the main window never showed Home";
  }

  // The body is pasted into an async function, so it may use await and return. Returning true
  // gives {"ok": true} and throwing Error("x") gives {"rejected": "x"}. An undefined result
  // becomes null because JSON drops undefined members, and "ok" would then be missing after a
  // success.
  json run(const std::string& body) {
    auto value = session_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "(async () => {" +
        body +
        "})().then(v => done({ok: v === undefined ? null : v}),"
        "          e => done({rejected: String(e && e.message ? e.message : e)}));");
    // A driver failure comes back under its own key, so a caller's check for "ok" fails and its
    // dump shows the reason.
    if (!value) return {{"driver_error", value.error()}};
    return *value;
  }

  // ASSERT macros need a void function and return only from this helper: the calling test runs on,
  // already marked failed.
  void click(const std::string& selector) {
    auto clicked = pointer_click(*session_, selector);
    ASSERT_TRUE(clicked) << clicked.error();
  }

  // element_id is pasted into a single-quoted script string and so must hold no single quote,
  // while hash travels as an argument. Setting the hash does not wait for the route to render,
  // hence the wait for its element.
  void go(const std::string& hash, const std::string& element_id) {
    ASSERT_TRUE(session_->execute("location.hash = arguments[0]; return true;", json::array({hash})));
    ASSERT_TRUE(session_->wait_for("document.getElementById('" + element_id + "') !== null"))
        << "never reached " << hash;
  }

  // Declared before session_ because members are destroyed in reverse order: the session goes
  // first, while its home still exists.
  Home home_;
  std::unique_ptr<Session> session_;
};

TEST_F(PagesE2E, a_stored_row_shows_on_home_copies_its_text_and_deletes_from_the_database) {
  auto created = run(R"JS(
      const r = window.__lorvoData.repositories.transcriptions;
      await r.createTranscription({ id: "e2e-row", transcript: "Ship the pages today.",
        createdAt: new Date().toISOString(), createdByUserId: "local-user-id", isDeleted: false,
        audio: null, modelSize: "tiny", inferenceDevice: "cpu", rawTranscript: "ship the pages today",
        sanitizedTranscript: null, transcriptionPrompt: null, postProcessPrompt: null,
        transcriptionApiKeyId: null, postProcessApiKeyId: null, transcriptionMode: "local",
        postProcessMode: null, postProcessDevice: null, transcriptionDurationMs: 250,
        postprocessDurationMs: null, warnings: null, remoteStatus: null, remoteDeviceId: null });
      return true;
  )JS");
  ASSERT_TRUE(created.contains("ok")) << created.dump();

  // Home lists what is stored when it is shown.
  go("#/dashboard/vocabulary", "vocabulary");
  // SetUp left the page on this same hash, and setting an unchanged hash triggers no navigation,
  // hence the detour through Vocabulary.
  go("#/dashboard", "home");
  // Double quotes inside the selector let it sit in the single-quoted script strings below.
  const std::string row = "[data-transcription-id=\"e2e-row\"]";
  ASSERT_TRUE(session_->wait_for("document.querySelector('" + row + "') !== null"))
      << "the stored row never showed on Home";
  auto shown = session_->execute("return document.querySelector(arguments[0]).textContent;",
                                 json::array({row}));
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->get<std::string>().find("Ship the pages today."), std::string::npos);

  // Record what reaches the clipboard, letting the write go through.
  ASSERT_TRUE(record_clipboard_writes(*session_));
  click(row + " [data-action=copy]");
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().snackbarCounter > 0"));
  auto copied = session_->execute(
      "const s = window.__lorvoStore.getState();"
      "return {copied: window.__copied, message: s.snackbarMessage, mode: s.snackbarMode};");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ((*copied)["message"], "Copied successfully") << copied->dump();
  EXPECT_EQ((*copied)["mode"], "success");
  // Stops on an empty list, and also on a missing one, which reads as null and counts as empty;
  // back() needs an element.
  ASSERT_FALSE((*copied)["copied"].empty());
  EXPECT_EQ((*copied)["copied"].back(), "Ship the pages today.");

  click(row + " [data-action=delete]");
  ASSERT_TRUE(session_->wait_for("document.querySelector('" + row + "') === null"));
  // Waits for the text, not the counter, which the copy has already raised above 0.
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().snackbarMessage === 'Delete successful'"));
  // Asks the native side, so a row merely hidden by the page would still count as 1.
  auto count = invoke_in_page(*session_, "transcription_count");
  ASSERT_TRUE(count.contains("ok")) << count.dump();
  EXPECT_EQ(count["ok"], 0);
  EXPECT_TRUE(session_->execute("return document.querySelector('#home [data-role=empty]') !== null;")
                  ->get<bool>());
}

TEST_F(PagesE2E, a_spelling_added_on_the_vocabulary_page_is_stored) {
  go("#/dashboard/vocabulary", "vocabulary");
  ASSERT_TRUE(session_->execute("document.querySelector('[data-action=add-spellings]').click(); return true;"));
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-field=new-spellings]') !== null"));
  // The raw string leaves \n for JavaScript to turn into a line break, giving two lines. The
  // prototype's setter bypasses any value property a UI framework put on the element itself, which
  // could make it treat the input event as no change.
  ASSERT_TRUE(session_->execute(R"JS(
      const field = document.querySelector("[data-field=new-spellings]");
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      set.call(field, "Lorvo\nWebKitGTK");
      field.dispatchEvent(new Event("input", { bubbles: true }));
      return true;
  )JS"));
  // Two lines must read as 2 here, which shows the page took the input before the button is
  // pressed.
  ASSERT_TRUE(session_->wait_for(
      "document.querySelector('[data-action=add-terms]').textContent === 'Add (2)'"));
  ASSERT_TRUE(session_->execute("document.querySelector('[data-action=add-terms]').click(); return true;"));
  ASSERT_TRUE(session_->wait_for(
      "document.querySelectorAll('[data-section=spellings] [data-term-id]').length === 2"));

  auto stored = invoke_in_page(*session_, "term_list");
  ASSERT_TRUE(stored.contains("ok")) << stored.dump();
  std::vector<std::string> sources;
  for (const auto& term : stored["ok"]) {
    EXPECT_EQ(term["isReplacement"], false);
    sources.push_back(term["sourceValue"]);
  }
  // Sorting keeps the check independent of the order term_list answers in; an extra or duplicate
  // term still fails it.
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{"Lorvo", "WebKitGTK"}));
}

}  // namespace
}  // namespace lorvo::e2e
