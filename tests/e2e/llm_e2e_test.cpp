// The language-model features in the real application against the loopback
// language-model fake: the key settings screens (add a key, test it, pick a
// model from the server's list) reached through the transcription page of
// the real window, and the post-processing entry run in the real page with real
// requests: the model's text comes back, a stalled model falls back to the
// raw text with
// the warning at the deadline, translation rides in the cleaning request,
// and a rate-limited hosted provider is retried after the server's hint
// through the web view's own fetch (with its CORS preflight).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/fake_llm_server.h"
#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

using fakes::FakeLlmServer;
using fakes::LlmReply;
using nlohmann::json;
using namespace std::chrono_literals;

// Stands in the page as a key and is then looked for in the log text, so it has to be a string
// nothing else would write. The hosted-key test also expects it verbatim after "Bearer " in the
// Authorization header.
constexpr const char* kSecret = "gsk-e2e-secret-4711";

// Small DOM helpers for React-controlled fields and MUI menus.
constexpr const char* kUiHelpers = R"JS(
  window.__ui = {
    q: (sel) => document.querySelector(sel),
    type(sel, value) {
      const el = document.querySelector(sel);
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    },
    click(sel) { document.querySelector(sel).click(); },
    openSelect(inputSel) {
      const box = document.querySelector(inputSel).parentElement.querySelector("[role=combobox]");
      box.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    },
    state: () => window.__lorvoStore.getState(),
  };
  return true;
)JS";

// Each test queues replies with `fake_.push`, drives the page, then reads what reached the fake. A
// reply has to be queued before the action that triggers the request, and replies are expected
// back in the order they were pushed. The key settings tests go through the visible dialog, while
// the post-processing tests put a key in place with `use_key` and call the pipeline directly.
class LlmE2E : public AppE2ETest {
 protected:
  // The start condition waits for the key list to have loaded as well as for the store, because
  // the tests add keys to that list and expect exact counts in it. The endpoint map and the `__ui`
  // helpers are set once the page is up, since both live in the page.
  void SetUp() override {
    fake_.set_models({"fake-model-a", "fake-model-b"});
    start_app(home_.environment(),
              "window.__lorvoStore && window.__lorvoLlm && window.__lorvoData && "
              "window.__lorvoStore.getState().initialized && "
              "window.__lorvoStore.getState().settings.apiKeysStatus === 'success'");
    // A fatal assertion leaves just the function it stands in, so a failed start would otherwise
    // carry on here with a session that may not exist.
    if (HasFatalFailure()) return;
    json bases = json::object();
    // Six hosted providers are pointed at the one fake, which is why a test tells them apart by
    // request path and body, not by host. "openai-compatible" is not in the map because such a key
    // carries its own base URL.
    for (const char* provider : {"groq", "openai", "openrouter", "deepseek", "gemini", "claude"})
      bases[provider] = fake_.base_url();
    // localStorage holds strings, so the map is passed as dumped JSON text inside the argument
    // array rather than as an object.
    ASSERT_TRUE(session_->execute("localStorage.setItem('lorvo:llm-endpoints', arguments[0]); return true;",
                                  json::array({bases.dump()})));
    // The helpers hang on `window` and would be lost with a page reload. The tests move between
    // pages by changing the hash, which keeps the document and so keeps `__ui`.
    ASSERT_TRUE(session_->execute(kUiHelpers));
  }

  json run(const std::string& script, const json& args = json::array()) {
    return run_in_page(*session_, script, args);
  }

  // A key that post-processing uses, made through the page's repository and
  // store, with the built-in default style the pipeline falls back to.
  std::string use_key(const std::string& provider, const std::string& key_text, const std::string& model) {
    // The key is created first and given its model by an update, and the row that update returns
    // goes into the store, so store and repository agree. The id follows from the provider: "groq"
    // gives "e2e-groq". Filtering that id out before putting it in front keeps it from being
    // listed twice. A hosted provider gets a null base URL and relies on the endpoint map from
    // `SetUp`. The "verbatim" style is for the translation test, which needs a style with cleaning
    // switched off.
    auto made = run(R"JS(
      const [provider, keyText, model, base] = arguments;
      const data = window.__lorvoData.repositories.apiKeys;
      const id = "e2e-" + provider;
      await data.createApiKey({ id, name: "E2E " + provider, provider, key: keyText,
        baseUrl: provider === "openai-compatible" ? base : null, includeV1Path: true });
      const stored = await data.updateApiKey({ id, postProcessingModel: model });
      window.__lorvoStore.setState((d) => {
        d.apiKeyById[id] = stored;
        d.settings.apiKeys = [id, ...d.settings.apiKeys.filter((k) => k !== id)];
        d.settings.aiPostProcessing = { mode: "api", selectedApiKeyId: id };
        if (!d.toneById.default)
          d.toneById.default = { id: "default", name: "Polished", promptTemplate: "- Keep the speaker's words.",
            isSystem: true, createdAt: 0, sortOrder: 0 };
        d.toneById.verbatim = { id: "verbatim", name: "Verbatim", isSystem: true, createdAt: 0, sortOrder: 1,
          promptTemplate: "Do not apply any post-processing to the transcription.", shouldDisablePostProcessing: true };
      });
      return id;
    )JS",
                     json::array({provider, key_text, model, fake_.base_url()}));
    EXPECT_TRUE(made.contains("ok")) << made.dump();
    return made.value("ok", json("")).is_string() ? made["ok"].get<std::string>() : "";
  }

  // The post-processing settings in the main window: Ctrl+Comma opens the
  // settings page and the navigation leads to the transcription page, whose
  // "Rewriting" section holds them; or the old settings address is opened
  // and redirects there.
  void open_key_settings_with_ctrl_comma() {
    // The assertions here end this helper but not the test that called it, so callers wrap the
    // call in `ASSERT_NO_FATAL_FAILURE`.
    auto pressed = press_ctrl_comma(*session_);
    ASSERT_TRUE(pressed) << pressed.error();
    ASSERT_TRUE(session_->wait_for("document.getElementById('settings-page') !== null"))
        << *session_->execute("return location.hash;");
    // The script returns false for a missing entry instead of throwing, so that case fails with
    // its own message below.
    auto clicked = session_->execute(R"JS(
      const entry = document.querySelector('#dashboard-navigation [data-path="/dashboard/transcription"]');
      if (!entry) return false;
      entry.click();
      return true;
    )JS");
    ASSERT_TRUE(clicked && *clicked == json(true)) << "no \"Transcription\" entry in the navigation";
    // The hash can change before the page has rendered, so the wait asks for the address and the
    // settings card together.
    ASSERT_TRUE(session_->wait_for("location.hash === '#/dashboard/transcription' && "
                                   "document.querySelector('#transcription-rewriting [data-testid=llm-key-settings]')"))
        << *session_->execute("return location.hash;") << settings_text();
  }

  void open_key_settings_by_address() {
    // Setting the hash does not reload the document, so the helpers stay in place. The wait is for
    // a different address from the one set here, which is what proves the redirect. It does not
    // wait for the card, so the caller waits for the first control it needs.
    ASSERT_TRUE(session_->execute("location.hash = '#/settings/post-processing'; return true;"));
    ASSERT_TRUE(session_->wait_for("location.hash === '#/dashboard/transcription'"))
        << *session_->execute("return location.hash;");
  }

  // The visible text of the transcription page, for failure messages.
  std::string settings_text() {
    // Meant to be streamed into a failing assertion, so it gives text in each case: the page's
    // text, "null" when the page is not there, or the session's error.
    auto text = session_->execute("return document.getElementById('transcription-page')?.innerText ?? null;");
    return text ? text->dump() : text.error();
  }

  // `input` is wrapped in an array so that it arrives as the single `arguments[0]`. Callers check
  // for "ok" before they read the transcript, warnings or metadata under it.
  json post_process(const json& input) {
    return run("return await window.__lorvoLlm.postProcessDictation(arguments[0]);", json::array({input}));
  }

  // Leaves out requests of shape `kOther`, so that the exact counts in the tests are about model
  // calls alone. The fake's order is kept: `[0]` is the first attempt and `[1]` the retry or the
  // next run. Nothing is cleared between calls, so a second run in the same test adds to the first
  // one's count.
  std::vector<fakes::LlmRequest> model_requests() const {
    std::vector<fakes::LlmRequest> out;
    for (auto& request : fake_.requests())
      if (request.shape != fakes::LlmShape::kOther) out.push_back(request);
    return out;
  }

  // Every log file the application wrote under its private home.
  std::string logs() const {
    // A file counts when it sits directly in a directory named "logs", at whatever depth that
    // directory lies. Other files under the home are passed over, so a key kept elsewhere does not
    // read as a logged one. The texts are joined so that one search covers them.
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      if (!entry.is_regular_file()) continue;
      if (entry.path().parent_path().filename() != "logs") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }

  // GoogleTest builds a new fixture object for each test, so queued replies, recorded requests and
  // the preflight count start empty every time.
  FakeLlmServer fake_;
};

TEST_F(LlmE2E, key_settings_add_a_key_test_it_against_the_fake_and_pick_a_model) {
  ASSERT_NO_FATAL_FAILURE(open_key_settings_with_ctrl_comma());
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-mode-api]')"));
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-mode-api]'); return true;"));
  // Waits for the saved preferences, not just for the settings in the store, so the mode has been
  // stored before a key is added.
  ASSERT_TRUE(session_->wait_for("__ui.state().userPrefs && __ui.state().userPrefs.postProcessingMode === 'api'"))
      << "the post-processing mode was not saved: "
      << session_->execute("const s = __ui.state(); return {settings: s.settings.aiPostProcessing, prefs: s.userPrefs, "
                           "notice: s.snackbarMessage};")
             ->dump()
      << settings_text();

  // Add an OpenAI-compatible key at the fake's address.
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-add-key]')"))
      << settings_text();
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-add-key]'); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-key-name]')"));
  ASSERT_TRUE(session_->execute(R"JS(
    __ui.type('[data-testid=llm-key-name]', 'Local server');
    __ui.openSelect('[data-testid=llm-key-provider]');
    return true;
  )JS"));
  // The menu's options are not in the document until the menu has opened, so each option is waited
  // for before it is clicked. The same goes for the base URL field, which is waited for after the
  // provider is picked.
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-provider-openai-compatible]')"));
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-provider-openai-compatible]'); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-key-base-url]')"));
  // The extra slash is there on purpose. The model list must still be asked for at "/v1/models",
  // not "//v1/models", while the stored key keeps the address as typed, slash included. Both are
  // checked further down.
  ASSERT_TRUE(session_->execute("__ui.type('[data-testid=llm-key-base-url]', arguments[0]); return true;",
                                json::array({fake_.base_url() + "/"})));
  // A script click on a disabled button does nothing, so clicking before the form is accepted
  // would lose the save without any error.
  ASSERT_TRUE(session_->wait_for("!__ui.q('[data-testid=llm-key-save]').disabled"));
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-key-save]'); return true;"));
  ASSERT_TRUE(session_->wait_for(
      "__ui.state().settings.apiKeys.length === 1 && "
      "__ui.state().settings.aiPostProcessing.selectedApiKeyId === __ui.state().settings.apiKeys[0] && "
      "__ui.state().userPrefs.postProcessingApiKeyId === __ui.state().settings.apiKeys[0]"))
      << "the new key was not stored and selected";
  // The application makes up this id, so it is read back here to address the same key in the store
  // later.
  auto id = session_->execute("return __ui.state().settings.apiKeys[0];");
  ASSERT_TRUE(id && id->is_string());

  // Test it: the models are listed at the same normalised base requests use.
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-key-test]')"));
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-key-test]'); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.state().snackbarMessage === 'Integration successful'"))
      << session_->execute("return __ui.state().snackbarMessage;")->dump();
  // Looks for one matching request among all of them instead of counting, because the card asks
  // for the list by itself too. `model_requests` is no use here, as it is for model calls.
  bool listed = false;
  for (const auto& request : fake_.requests())
    if (request.method == "GET" && request.target == "/v1/models") listed = true;
  EXPECT_TRUE(listed);

  // Pick a model from the server's list, which the card polls.
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-model-select]')"));
  ASSERT_TRUE(session_->execute("__ui.openSelect('[data-testid=llm-model-select]'); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-model-option-fake-model-b]')"));
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-model-option-fake-model-b]'); return true;"));
  // Builds a page expression for this key's entry. The wait tests the entry itself first, so a
  // missing one reads as "not yet" instead of throwing on `.postProcessingModel`.
  const std::string key = "__ui.state().apiKeyById['" + id->get<std::string>() + "']";
  ASSERT_TRUE(session_->wait_for(key + " && " + key + ".postProcessingModel === 'fake-model-b'"));
  // Asks the application's own command for the keys, so the choice is checked where it is stored
  // and not just in the page's state. The size check has to be fatal because `[0]` is read next.
  auto stored = invoke_in_page(*session_, "api_key_list");
  ASSERT_TRUE(stored.contains("ok")) << stored.dump();
  ASSERT_EQ(stored["ok"].size(), 1u);
  EXPECT_EQ(stored["ok"][0]["postProcessingModel"], "fake-model-b");
  EXPECT_EQ(stored["ok"][0]["baseUrl"], fake_.base_url() + "/");
  EXPECT_EQ(stored["ok"][0]["provider"], "openai-compatible");
}

TEST_F(LlmE2E, a_hosted_key_is_tested_through_the_web_views_fetch_and_never_logged) {
  ASSERT_NO_FATAL_FAILURE(open_key_settings_by_address());
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-mode-api]')"));
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-mode-api]'); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-add-key]')"));
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-add-key]'); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.q('[data-testid=llm-key-secret]')"));
  // Queued before the dialog's test button is clicked, since that click sends a real chat request
  // which takes this reply.
  fake_.push(LlmReply::answer("Hello."));
  ASSERT_TRUE(session_->execute(R"JS(
    __ui.type('[data-testid=llm-key-name]', 'Groq');
    __ui.type('[data-testid=llm-key-secret]', arguments[0]);
    return true;
  )JS",
                                json::array({kSecret})));
  // Tests the key before it is saved, straight from the dialog's fields. The provider menu is left
  // alone, so the path and model checked below belong to the dialog's preset provider.
  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-key-dialog-test]'); return true;"));
  // The outcome shows in the dialog itself.
  ASSERT_TRUE(session_->wait_for(
      "(__ui.q('[data-testid=outcome-notice]')?.textContent ?? '').includes('Integration successful')"))
      << session_->execute("return __ui.q('[data-testid=outcome-notice]')?.textContent ?? null;")->dump();

  auto requests = model_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/openai/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kSecret);
  // A cross-origin fetch with an Authorization header has to be preceded by a preflight, so a
  // count of at least one shows that the web view itself sent the request.
  EXPECT_GE(fake_.preflights(), 1u) << "the web view's fetch sent no CORS preflight";
  auto body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "meta-llama/llama-4-scout-17b-16e-instruct");
  EXPECT_EQ(body["messages"][0]["content"], "Reply with the single word \"Hello.\"");

  ASSERT_TRUE(session_->execute("__ui.click('[data-testid=llm-key-save]'); return true;"));
  ASSERT_TRUE(session_->wait_for("__ui.state().settings.apiKeys.length === 1"));
  // Read after the save, so the search covers both the test request and the storing of the key.
  EXPECT_EQ(logs().find(kSecret), std::string::npos) << "a log line holds the key";
}

TEST_F(LlmE2E, post_processing_returns_the_models_text_and_redacts_the_focused_field) {
  use_key("openai-compatible", "", "fake-model");
  fake_.push(LlmReply::envelope("Send the report to Ada."));
  auto result = post_process({{"rawTranscript", "so um send the report to ada period"},
                              {"toneId", "default"},
                              {"screenContext", {{"screenContext", "token=abc123 visible"}}},
                              {"textFieldInfo", {{"textContent", "login password=hunter2"}, {"cursorPosition", 5}}},
                              {"translateToLanguage", nullptr}});
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(result["ok"]["transcript"], "Send the report to Ada.");
  EXPECT_EQ(result["ok"]["warnings"], json::array());
  EXPECT_EQ(result["ok"]["metadata"]["postProcessDevice"], "API • OpenAI Compatible");

  auto requests = model_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  auto body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "fake-model");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "transcription_cleaning");
  // Searches the raw body because the prompt is a string nested inside the JSON, and these words
  // hold nothing that JSON would escape. From the input, "password=hunter2" must have become
  // "password: [REDACTED]", and "abc123" from the screen context must be gone as well.
  EXPECT_EQ(requests[0].body.find("hunter2"), std::string::npos);
  EXPECT_EQ(requests[0].body.find("abc123"), std::string::npos);
  EXPECT_NE(requests[0].body.find("password: [REDACTED]"), std::string::npos);
}

TEST_F(LlmE2E, a_model_stalled_past_the_deadline_gives_the_raw_text_with_the_warning) {
  use_key("openai-compatible", "", "fake-model");
  // The 30 seconds work together with the 25-second limit below. A result in under 25 seconds
  // cannot have come from the model, so it must come from the pipeline's own deadline.
  fake_.push(LlmReply::stalled(30s));
  const std::string raw = "please keep this exactly as i said it";
  auto started = std::chrono::steady_clock::now();
  auto result = post_process({{"rawTranscript", raw},
                              {"toneId", "default"},
                              {"screenContext", nullptr},
                              {"textFieldInfo", nullptr},
                              {"translateToLanguage", nullptr}});
  // Taken before the checks so that it measures the pipeline call alone, on a clock that does not
  // jump when the system time is set.
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(result["ok"]["transcript"], raw);
  EXPECT_EQ(result["ok"]["warnings"], json::array({"Post-processing took too long; using the raw transcript."}));
  EXPECT_TRUE(result["ok"]["metadata"]["postProcessMode"].is_null());
  EXPECT_EQ(model_requests().size(), 1u) << "a timed-out run is not retried";
  EXPECT_LT(waited, 25s) << "the pipeline waited for the stalled model instead of its deadline";
}

TEST_F(LlmE2E, translation_rides_in_the_cleaning_request_and_runs_alone_without_a_style) {
  use_key("openai-compatible", "", "fake-model");
  fake_.push(LlmReply::envelope("Bonjour à tous."));
  auto with_style = post_process({{"rawTranscript", "hello everyone"},
                                  {"toneId", "default"},
                                  {"dictationLanguage", "en"},
                                  {"screenContext", nullptr},
                                  {"textFieldInfo", nullptr},
                                  {"translateToLanguage", "fr"}});
  ASSERT_TRUE(with_style.contains("ok")) << with_style.dump();
  EXPECT_EQ(with_style["ok"]["transcript"], "Bonjour à tous.");
  EXPECT_EQ(with_style["ok"]["appliedTranslation"], true);
  auto requests = model_requests();
  ASSERT_EQ(requests.size(), 1u);
  // Still the cleaning schema, and just one request so far: cleaning and translation were asked
  // for together.
  EXPECT_EQ(json::parse(requests[0].body)["response_format"]["json_schema"]["name"], "transcription_cleaning");

  fake_.push(LlmReply::envelope("Hallo zusammen."));
  // The "verbatim" style has `shouldDisablePostProcessing` set, so there is no cleaning request
  // for the translation to join. It goes out under its own schema, as the second request of this
  // test. The prompt names the target in its own language: "de" becomes "Deutsch".
  auto verbatim = post_process({{"rawTranscript", "hello everyone"},
                                {"toneId", "verbatim"},
                                {"dictationLanguage", "en"},
                                {"screenContext", nullptr},
                                {"textFieldInfo", nullptr},
                                {"translateToLanguage", "de"}});
  ASSERT_TRUE(verbatim.contains("ok")) << verbatim.dump();
  EXPECT_EQ(verbatim["ok"]["transcript"], "Hallo zusammen.");
  requests = model_requests();
  ASSERT_EQ(requests.size(), 2u);
  auto translation = json::parse(requests[1].body);
  EXPECT_EQ(translation["response_format"]["json_schema"]["name"], "transcription_translation");
  EXPECT_NE(requests[1].body.find("into Deutsch"), std::string::npos);
}

TEST_F(LlmE2E, a_rate_limited_hosted_provider_is_retried_after_the_servers_hint) {
  use_key("groq", kSecret, "fake-groq-model");
  // The two replies are used up in order: the first attempt gets the rate limit with its
  // one-second hint, the second gets the text.
  fake_.push(LlmReply::rate_limited("Rate limit reached. Please try again in 1s."));
  fake_.push(LlmReply::envelope("Ship it on Friday."));
  auto result = post_process({{"rawTranscript", "so ship it on friday i guess yeah"},
                              {"toneId", "default"},
                              {"screenContext", nullptr},
                              {"textFieldInfo", nullptr},
                              {"translateToLanguage", nullptr}});
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  // The expected text differs from the raw transcript, so falling back to the raw text could not
  // pass as a successful retry.
  EXPECT_EQ(result["ok"]["transcript"], "Ship it on Friday.");
  auto requests = model_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/openai/v1/chat/completions");
  EXPECT_GE(fake_.preflights(), 1u);
  EXPECT_EQ(logs().find(kSecret), std::string::npos) << "a log line holds the key";
}

TEST_F(LlmE2E, a_model_that_refuses_the_schema_gets_a_plain_json_request) {
  use_key("groq", kSecret, "fake-groq-model");
  // The first attempt is turned down because of its schema. The second must ask for a plain
  // "json_object" instead, and its reply is still read as the same envelope, which gives "Done."
  fake_.push(LlmReply::schema_refusal());
  fake_.push(LlmReply::envelope("Done."));
  auto result = post_process({{"rawTranscript", "uh so that is done now i think"},
                              {"toneId", "default"},
                              {"screenContext", nullptr},
                              {"textFieldInfo", nullptr},
                              {"translateToLanguage", nullptr}});
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(result["ok"]["transcript"], "Done.");
  auto requests = model_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(requests[1].body)["response_format"]["type"], "json_object");
}

}  // namespace
}  // namespace lorvo::e2e
