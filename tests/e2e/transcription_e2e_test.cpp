// Transcription in the real application: a recording from the virtual
// microphone (start_recording / stop_recording) goes through the session the
// settings choose, driven from the page. The batch route sends it to the
// fake cloud service as Ogg Opus, the local route streams it to the fake
// helper, and a provider the page calls itself answers through CORS.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "fakes/fake_batch_providers.h"
#include "fakes/fake_stt_server.h"
#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The length record() asks the page for. 1500 ms is about 24000 samples at 16 kHz, but the tests
// compare against the count the application reports, never against this constant.
constexpr int kRecordMs = 1500;

// The samples of the last recording, as the recorder's stop logs them,
// once the line is in the log.
std::optional<double> recorded_samples(const Home& home) {
  // The group takes only the digits, so "stop_recording: 24000 samples at" gives 24000.
  const std::regex line(R"(stop_recording: (\d+) samples at)");
  // The application writes the log from its own process, so the line can arrive after the page has
  // its answer; hence up to 20 seconds of polling, with at least one read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    // Opened anew in each round to see what was appended since. A log that does not exist yet
    // reads as empty text and only costs another round.
    std::ifstream in(home.root() / "state" / "com.lorvo.desktop" / "logs" / "lorvo.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<double> last;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
      last = std::stod((*it)[1].str());
    // The loop overwrites `last` at each match, so with several recordings in one log the newest
    // count wins.
    if (last) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// A test calls start() first, then use_api_key() if it wants the api route, then record(). The
// order matters: the last two run scripts in the page that start() has waited for, and the key
// must be selected before the recording picks its route.
class TranscriptionE2E : public AppE2ETest {
 protected:
  // Entries of `extra` replace those of the same name in the home's environment. The wait ends
  // once the page's test hooks exist and its store is initialized.
  void start(std::map<std::string, std::string> extra) {
    auto env = home_.environment();
    for (auto& [name, value] : extra) env[name] = value;
    start_app(env, "window.__lorvoStore && window.__lorvoTranscription && window.__lorvoStore.getState().initialized");
  }

  // Stores one key of `provider` and selects the api route with it, through
  // the data layer the settings use.
  void use_api_key(const std::string& provider, const std::string& base_url) {
    // The driver appends its callback as the last script argument, which is why `done` ends the
    // list. Both outcomes of the promise call it, so an error in the page comes back as
    // {"rejected": ...} at once instead of as a script timeout. An empty base URL is stored as
    // null.
    auto done = session_->execute_async(R"JS(
      const [provider, baseUrl, done] = arguments;
      (async () => {
        const key = await window.__lorvoData.repositories.apiKeys.createApiKey(
          { id: "k", name: "test", provider, key: "test-key", baseUrl: baseUrl || null });
        window.__lorvoStore.setState((d) => void (d.apiKeyById[key.id] = key));
        await window.__lorvoData.updatePreferences((p) => {
          p.transcriptionMode = "api";
          p.transcriptionApiKeyId = key.id;
        });
        const s = window.__lorvoStore.getState().settings.aiTranscription;
        return { mode: s.mode, selected: s.selectedApiKeyId };
      })().then((r) => done({ ok: r }), (e) => done({ rejected: String(e) }));
    )JS", json::array({provider, base_url}));
    ASSERT_TRUE(done) << done.error();
    // After a rejection there is no "ok", so the lookup gives null, the comparison fails and the
    // dump shows the page's error.
    ASSERT_EQ((*done)["ok"], (json{{"mode", "api"}, {"selected", "k"}})) << done->dump();
  }

  // Returns {"ok": result} or {"rejected": message}, and an empty language reaches the page as
  // null. If the driver itself fails, the reply is a null json, on which contains() is false, so
  // the caller's first assertion stops the test.
  json record(const std::string& language = "") {
    auto reply = session_->execute_async(R"JS(
      const [milliseconds, language, done] = arguments;
      window.__lorvoTranscription
        .recordAndTranscribe({ milliseconds, dictationLanguage: language || null })
        .then((result) => done({ ok: result }), (error) => done({ rejected: String(error) }));
    )JS", json::array({kRecordMs, language}));
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : json();
  }

  // The qualified name is needed: inside the class, the plain name would find this member and not
  // the free function.
  std::optional<double> recorded_samples() const { return lorvo::e2e::recorded_samples(home_); }
};

TEST_F(TranscriptionE2E, batch_route_sends_the_recording_to_the_cloud_service_as_ogg_opus) {
  fakes::FakeSttServer stt;
  // The spaces around the text are deliberate: the transcript expected below has none, so the test
  // also covers the trimming.
  stt.set_default(fakes::HttpAction::json(200, R"({"text":" hello from the cloud "})"));
  start({{"LORVO_GROQ_API_BASE", stt.base_url()}});
  // No base URL goes with the key, so the service's address comes from the environment variable
  // set above.
  use_api_key("groq", "");

  auto result = record("de");
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  const auto& ok = result["ok"];
  EXPECT_EQ(ok["prefs"]["kind"], "api");
  EXPECT_EQ(ok["outcome"]["rawTranscript"], "hello from the cloud");
  EXPECT_EQ(ok["outcome"]["warnings"], json::array());
  EXPECT_EQ(ok["outcome"]["metadata"]["inferenceDevice"], "API • Groq");
  EXPECT_EQ(ok["outcome"]["metadata"]["transcriptionMode"], "api");
  EXPECT_EQ(ok["outcome"]["metadata"]["transcriptionPrompt"], "Lorvo");

  auto requests = stt.requests();
  // Picked by path, so other requests the server may have noted do not matter.
  auto upload = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path() == fakes::kTranscriptionsPath; });
  ASSERT_NE(upload, requests.end());
  // The parsed form is optional and must be checked before the fields below are read from it.
  ASSERT_TRUE(upload->upload) << upload->form_error;
  EXPECT_EQ(upload->header("Authorization"), "Bearer test-key");
  EXPECT_EQ(upload->upload->model, "whisper-large-v3-turbo");
  EXPECT_EQ(upload->upload->language, "de");
  EXPECT_EQ(upload->upload->prompt, "Lorvo");
  const auto& ogg = upload->upload->ogg;
  ASSERT_TRUE(ogg.valid) << ogg.error;
  EXPECT_EQ(ogg.input_rate, 16000u);
  // The page holds the whole recording, as many samples as the recorder
  // reports (how many the microphone gave in the time depends on the load),
  // not only the stop's tail; the file holds them all at 16 kHz, in 48 kHz
  // units.
  auto recorded = recorded_samples();
  ASSERT_TRUE(recorded) << "no stop_recording line in the log";
  EXPECT_GT(*recorded, 0);
  // Compared exactly: a page that kept only part of the recording would still pass the duration
  // check below, because that one starts from the page's own count.
  EXPECT_EQ(ok["samples"].get<double>(), *recorded);
  // For example, 24000 samples at 16000 Hz are 1.5 s, which the file should count as 72000 units
  // of 48 kHz. The tolerance of 0.03 s is 1440 such units.
  double seconds = ok["samples"].get<double>() / ok["sampleRate"].get<double>();
  EXPECT_NEAR(static_cast<double>(ogg.pcm_total_48k) / 48000.0, seconds, 0.03);
}

TEST_F(TranscriptionE2E, auto_detect_leaves_the_language_out_of_the_cloud_request) {
  fakes::FakeSttServer stt;
  // No answer is set here, so the server replies with its built-in "fake transcript".
  start({{"LORVO_GROQ_API_BASE", stt.base_url()}});
  use_api_key("groq", "");

  auto result = record("auto");
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(result["ok"]["outcome"]["rawTranscript"], "fake transcript");
  auto requests = stt.requests();
  auto upload = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.upload.has_value(); });
  ASSERT_NE(upload, requests.end());
  // The whole list is compared, so a language part fails the test whatever its value, "auto" or
  // empty.
  EXPECT_EQ(upload->upload->part_names, (std::vector<std::string>{"file", "model", "prompt"}));
}

TEST_F(TranscriptionE2E, cloud_failure_reaches_the_user_as_a_warning) {
  fakes::FakeSttServer stt;
  stt.set_default(fakes::HttpAction::json(401, R"({"error":"bad key"})"));
  start({{"LORVO_GROQ_API_BASE", stt.base_url()}});
  use_api_key("groq", "");

  auto result = record();
  // A refusal by the service still resolves the page's promise; the error travels in the outcome's
  // warnings, beside a null transcript.
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_TRUE(result["ok"]["outcome"]["rawTranscript"].is_null());
  EXPECT_EQ(result["ok"]["outcome"]["warnings"], json::array({"Transcription failed: [STT-20] Invalid API key"}));
}

TEST_F(TranscriptionE2E, local_route_streams_the_recording_to_the_helper_and_downloads_the_model) {
  // No key is stored, so this runs on the settings a new home starts with, which choose the local
  // route.
  start({{"LORVO_HELPER_DIR", LORVO_FAKE_HELPER_DIR}});

  auto result = record("en");
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  const auto& ok = result["ok"];
  EXPECT_EQ(ok["prefs"]["kind"], "local");
  EXPECT_EQ(ok["outcome"]["warnings"], json::array());
  EXPECT_EQ(ok["outcome"]["metadata"]["transcriptionMode"], "local");
  EXPECT_EQ(ok["outcome"]["metadata"]["inferenceDevice"], "cpu:0");
  EXPECT_EQ(ok["outcome"]["metadata"]["modelSize"], "tiny");
  // The helper counted what the session streamed: the recording at 16 kHz,
  // give or take the chunks in flight at the start and the stop.
  std::string text = ok["outcome"]["rawTranscript"].get<std::string>();
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  ASSERT_EQ(text.rfind("fake transcript of ", 0), 0u) << text;
  // The prefix is 19 characters long; stod reads the number after it and stops at the first
  // character that is not part of one.
  double streamed = std::stod(text.substr(19));
  // Brings the page's count to the helper's rate: 72000 samples at 48000 Hz become 24000. The
  // bounds below then accept more than 19200 and at most 40000, one second over.
  double recorded = ok["samples"].get<double>() * 16000.0 / ok["sampleRate"].get<double>();
  EXPECT_GT(streamed, recorded * 0.8) << text;
  EXPECT_LE(streamed, recorded + 16000) << text;
  EXPECT_NE(text.find("at 16000 Hz"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(home_.root() / "data" / "com.lorvo.desktop" / "transcription-models" / "ggml-tiny.bin"))
      << "the model was not downloaded into the models folder";
}

TEST_F(TranscriptionE2E, missing_helper_falls_back_and_says_so) {
  // Nothing creates this folder, so the helper cannot be found in it.
  start({{"LORVO_HELPER_DIR", (home_.root() / "no-helpers").string()}});
  auto result = record("en");
  // Unlike the cloud's 401, a missing helper rejects the page's promise, so there is no outcome
  // and no warning to look at.
  ASSERT_TRUE(result.contains("rejected")) << result.dump();
  EXPECT_NE(result["rejected"].get<std::string>().find("transcription helper at"), std::string::npos)
      << result.dump();
}

TEST_F(TranscriptionE2E, a_provider_the_page_calls_itself_answers_through_cors) {
  fakes::FakeBatchProviders providers;
  providers.set_transcript("hello from openai");
  start({});
  // The fake's address travels with the key as its base URL, where the Groq tests use an
  // environment variable.
  use_api_key("openai", providers.base_url());

  auto result = record("fr");
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(result["ok"]["outcome"]["rawTranscript"], "hello from openai") << result.dump();
  auto sent = providers.transcriptions();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].provider, "openai-form");
  EXPECT_EQ(sent[0].shape_error, "");
  EXPECT_EQ(sent[0].fields["language"], "fr");
  // This route uploads WAV, not the Ogg Opus of the cloud route, yet at the same 16 kHz.
  EXPECT_EQ(sent[0].wav.sample_rate, 16000u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer test-key");
  // The page's own request, from the app's origin, after a preflight.
  EXPECT_EQ(sent[0].header("Origin").rfind("lorvo:", 0), 0u) << sent[0].header("Origin");
  // The Authorization header alone makes a cross-origin request need a preflight, so the browser
  // engine must have sent one.
  auto all = providers.requests();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](auto& r) { return r.provider == "preflight"; }));
}

TEST_F(TranscriptionE2E, a_provider_reached_through_the_native_bridge_gets_its_form) {
  fakes::FakeBatchProviders providers;
  start({});
  use_api_key("speaches", providers.base_url());

  auto result = record("auto");
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(result["ok"]["outcome"]["rawTranscript"], "fake provider transcript") << result.dump();
  auto sent = providers.transcriptions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].shape_error, "");
  EXPECT_EQ(sent[0].fields.count("language"), 0u);
  EXPECT_EQ(sent[0].fields["model"], "Systran/faster-whisper-large-v3");
  // use_api_key() stored "test-key" for this provider too, so the missing header shows that the
  // key is held back, not that there was none.
  EXPECT_FALSE(sent[0].has_header("Authorization"));
}

}  // namespace
}  // namespace lorvo::e2e
