// A first run on a machine without a local transcription helper and without
// a key, in the real application against the loopback speech service: from
// the first window, through visible buttons and typed text only, the user
// reaches the Transcription page, is told the helper is missing, switches to
// an API key, tests it in the dialog (which says it works), saves it, and a
// dictation is then transcribed by the service. Nothing was logged as an
// error on the way, and no snackbar showed a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_session.h"
#include "fakes/fake_stt_server.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Types `text` into the focused field as real key events.
Status type_text(Session& session, const std::string& text) {
  // Each character becomes a press followed by its release, so "ab" gives four actions. The loop
  // takes one byte at a time, so the text must be plain ASCII; a longer UTF-8 character would be
  // split.
  json keys = json::array();
  for (char c : text) {
    std::string key(1, c);
    keys.push_back({{"type", "keyDown"}, {"value", key}});
    keys.push_back({{"type", "keyUp"}, {"value", key}});
  }
  // All key actions go in one call under a single keyboard source, which keeps them in order.
  return session.perform_actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}}));
}

// The helpers here use ASSERT inside void functions, so a failure leaves only the helper. A caller
// that must stop as well wraps the call in ASSERT_NO_FATAL_FAILURE; after a plain click the test
// goes on to its next wait.
class FirstRunE2E : public AppE2ETest {
 protected:
  // The selector is pasted into a single-quoted script string, so it must hold no single quotes;
  // attribute values that need quoting take double ones.
  void click(const std::string& selector) {
    ASSERT_TRUE(session_->wait_for("document.querySelector('" + selector + "') !== null"))
        << "never showed " << selector;
    auto clicked = pointer_click(*session_, selector);
    ASSERT_TRUE(clicked) << clicked.error();
  }

  // The click gives the field the focus, which type_text relies on, since its key events name no
  // element.
  void type_into(const std::string& selector, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(click(selector));
    auto typed = type_text(*session_, text);
    ASSERT_TRUE(typed) << typed.error();
  }

  // A missing element, a failed script and an empty element all give "", so compare the result
  // with text that is not empty. The selector travels as a script argument and needs no care with
  // quotes.
  std::string text_of(const std::string& selector) {
    auto text = session_->execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
        json::array({selector}));
    return text && text->is_string() ? text->get<std::string>() : "";
  }

  std::string log_text() {
    std::string all;
    std::error_code ec;
    // The recursive iterator below would throw on a folder that does not exist, so a missing state
    // folder counts as an empty log.
    if (!fs::exists(home_.root() / "state", ec)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(home_.root() / "state")) {
      if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
      std::ifstream in(entry.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
  }
};

TEST_F(FirstRunE2E, without_helper_or_key_visible_buttons_lead_to_a_working_dictation) {
  fakes::FakeSttServer stt;
  // One canned reply serves both uses of the service: the key test gets the model list in "data",
  // the dictation gets "text". The spaces around the words let the last transcript check show that
  // they are trimmed.
  stt.set_default(fakes::HttpAction::json(
      200, R"({"text":" first words ","data":[{"id":"whisper-large-v3-turbo"}]})"));
  auto env = home_.environment();
  env["LORVO_GROQ_API_BASE"] = stt.base_url();
  // The test creates no such folder, so the helper lookup finds nothing there, and the notice can
  // be checked for this exact path.
  env["LORVO_HELPER_DIR"] = (home_.root() / "no-helpers").string();
  // The wait covers the transcription object too, because the dictation at the end calls it
  // directly from the page.
  ASSERT_NO_FATAL_FAILURE(start_app(env, std::string(kMainInitialized) +
                                             " && window.__lorvoTranscription !== undefined"));

  click("[data-path=\"/dashboard/transcription\"]");
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-testid=helper-missing]') !== null"))
      << "the Transcription page never said the helper is missing";
  EXPECT_NE(text_of("[data-testid=helper-missing]").find((home_.root() / "no-helpers").string()),
            std::string::npos)
      << "the notice does not say in which folder the helper is looked for";

  click("[data-testid=helper-missing-use-api]");
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-purpose=transcription]') !== null"))
      << "the speech key dialog never opened";
  ASSERT_NO_FATAL_FAILURE(type_into("[data-testid=llm-key-name]", "My Groq"));
  ASSERT_NO_FATAL_FAILURE(type_into("[data-testid=llm-key-secret]", "gsk-first-run"));

  // The key is tested before it is saved, so the Authorization header checked below must carry the
  // secret as typed in the dialog.
  click("[data-testid=llm-key-dialog-test]");
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-testid=outcome-notice]') !== null"))
      << "the test showed no outcome in the dialog";
  EXPECT_EQ(text_of("[data-testid=outcome-notice]"), "Integration successful");
  // The requests are read after the outcome is on screen, when the test's call has already been
  // answered, so the last entry is that call.
  auto requests = stt.requests();
  ASSERT_FALSE(requests.empty()) << "the test did not reach the configured speech service";
  EXPECT_EQ(requests.back().path(), "/openai/v1/models");
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer gsk-first-run");

  click("[data-testid=llm-key-save]");
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-testid=llm-key-dialog]') === null"))
      << "the dialog stayed open after saving";
  // One script reads all four values, so they belong to the same moment of the store. With no key
  // selected, the && yields the empty id instead of failing on a missing entry.
  auto chosen = session_->execute(
      "const s = window.__lorvoStore.getState();"
      "const t = s.settings.aiTranscription;"
      "return { mode: t.mode, key: t.selectedApiKeyId && s.apiKeyById[t.selectedApiKeyId].name,"
      "         rewriting: s.settings.aiPostProcessing.selectedApiKeyId, notice: s.snackbarMessage };");
  ASSERT_TRUE(chosen) << chosen.error();
  // The null for rewriting matters: a key added for speech must not also become the key for
  // post-processing.
  EXPECT_EQ(*chosen, (json{{"mode", "api"},
                           {"key", "My Groq"},
                           {"rewriting", nullptr},
                           {"notice", "“My Groq” is added and chosen for speech to text."}}));

  // Both outcomes of the promise call done, so a rejection comes back at once as {"rejected": ...}
  // and is printed below, instead of ending in a script timeout.
  auto reply = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__lorvoTranscription.recordAndTranscribe({ milliseconds: 1000, dictationLanguage: null })
      .then((result) => done({ ok: result }), (error) => done({ rejected: String(error) }));
  )JS");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(reply->contains("ok")) << reply->dump();
  EXPECT_EQ((*reply)["ok"]["outcome"]["rawTranscript"], "first words");

  // The logs are read last so that they cover the whole path, dictation included.
  const std::string logs = log_text();
  EXPECT_EQ(logs.find("[ERROR]"), std::string::npos) << logs;
}

}  // namespace
}  // namespace lorvo::e2e
