// Whole dictations in the real application under the test desktop: XTest
// holds the hotkey while the virtual microphone plays speech, the page
// records, stores and transcribes it (through the fake cloud service or the
// fake local helper, the only stand-ins), applies the user's dictionary and
// pastes the text into the GTK target application; the history row keeps the
// text, the timings and a WAV of the recording. Failures reach the user as
// toasts and keep the audio.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../platform/linux/insertion/support/target_app.h"
#include "../platform/linux/keyboard/x_desk.h"
#include "fakes/fake_stt_server.h"
#include "desktop_session.h"

namespace lorvo::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TargetApp;
using testing::eventually;
using testing::keyboard::Typist;

constexpr const char* kSpokenText = "The quick brown fox jumps over the lazy dog.";
// The dictionary turns the service's "fox" into this word.
constexpr const char* kReplacedText = "The quick brown Firefox jumps over the lazy dog.";
constexpr auto kSpeechHold = std::chrono::milliseconds(3000);

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Subscribes the toast overlay's page to its "toast" event: every card it
// is asked to show lands in window.__toasts there.
constexpr const char* kRecordToasts = R"JS(
  const done = arguments[arguments.length - 1];
  if (window.__toasts) return done(true);
  const rt = window.__LORVO__;
  window.__toasts = [];
  const id = rt.addListener("toast", (m) => window.__toasts.push(m.payload.toast));
  rt.invoke("plugin:event|listen", { event: "toast", handler: id }).then(() => done(true), (e) => done({ rejected: e }));
)JS";

constexpr const char* kInitialized =
    "window.__lorvoStore && window.__lorvoStore.getState().initialized === true";

struct Route {
  std::string name;
  bool local;
};

class DictationE2E : public AppE2ETest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("LORVO_TEST_MIC_FIFO"), nullptr) << "run under tests/env/desktop";
  }

  void TearDown() override {
    if (typist_) typist_->type("-Space -ControlLeft");
    session_.reset();
    target_.reset();
  }

  // The application's environment: the fake cloud service and the fake
  // helpers.
  std::map<std::string, std::string> environment(const std::string& helper_dir) {
    auto env = home_.environment();
    env["LORVO_GROQ_API_BASE"] = stt_.base_url();
    env["LORVO_HELPER_DIR"] = helper_dir;
    return env;
  }

  void start_app(const std::map<std::string, std::string>& env) {
    AppE2ETest::start_app(env);
    if (HasFatalFailure()) return;
    wait_for_page();
  }

  void wait_for_page() {
    ASSERT_TRUE(session_->wait_for(kInitialized, 30000)) << "the main window never initialized";
    find_windows();
    ASSERT_FALSE(toast_window_.empty()) << "no toast overlay window";
    ASSERT_TRUE(session_->switch_to_window(toast_window_));
    auto recording = session_->execute_async(kRecordToasts);
    ASSERT_TRUE(session_->switch_to_window(main_window_));
    ASSERT_TRUE(recording && *recording == json(true)) << (recording ? recording->dump() : recording.error());
  }

  // The driver's handles of the main window and the toast overlay.
  void find_windows() {
    toast_window_ = find_window(*session_, "toast-overlay");
    main_window_ = find_window(*session_, "main");
    ASSERT_FALSE(main_window_.empty());
    ASSERT_TRUE(session_->switch_to_window(main_window_));
  }

  json ok(const std::string& command, const json& args = json::object()) {
    json reply = invoke_in_page(*session_, command, args);
    EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
    return reply.value("ok", json());
  }

  // The user's settings for one route, written through the commands, then a
  // reload so the page starts with them as a user's next start would.
  void configure(bool local) {
    json prefs = ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
    if (!prefs.is_object()) prefs = json::object();
    prefs["userId"] = "local-user-id";
    if (local) {
      prefs["transcriptionMode"] = "local";
      prefs["transcriptionDevice"] = "cpu";
      prefs["transcriptionModelSize"] = "tiny";
    } else {
      json key = ok("api_key_create", {{"apiKey",
                                        {{"id", "key-groq"},
                                         {"name", "Groq"},
                                         {"provider", "groq"},
                                         {"key", "gsk_test_key_0123456789"}}}});
      prefs["transcriptionMode"] = "api";
      prefs["transcriptionApiKeyId"] = key.value("id", "key-groq");
    }
    ok("user_preferences_set", {{"preferences", prefs}});
    ok("term_create", {{"term",
                        {{"id", "term-fox"},
                         {"createdAt", 1},
                         {"createdByUserId", "local-user-id"},
                         {"sourceValue", "fox"},
                         {"destinationValue", "Firefox"},
                         {"isReplacement", true},
                         {"isDeleted", false}}}});
    ASSERT_TRUE(session_->execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"));
    ASSERT_TRUE(session_->wait_for(std::string("!window.__beforeReload && ") + kInitialized, 30000));
  }

  // The target application in front, its entry focused, the listener
  // holding the hotkey.
  void bring_up_target() {
    // The listener runs while the accessibility permission reads granted,
    // as the page's permission poll reports it; the shared desktop's
    // accessibility bus may belong to an earlier test's application, so the
    // test states the permission itself.
    ASSERT_TRUE(session_->execute(
        "window.__lorvoStore.setState((d) => { d.permissions.accessibility = 'authorized'; }); return true;"));
    target_ = std::make_unique<TargetApp>();
    ASSERT_TRUE(target_->wait_ready());
    target_->focus("entry");
    typist_ = std::make_unique<Typist>();
    ASSERT_TRUE(eventually([&] { return control_space_is_grabbed_elsewhere(typist_->display()); },
                           std::chrono::seconds(15)))
        << "the keyboard listener never took Control+Space";
  }

  void hold_hotkey(std::chrono::milliseconds how_long) {
    typist_->type("+ControlLeft +Space");
    std::this_thread::sleep_for(how_long);
    typist_->type("-Space -ControlLeft");
  }

  void tap_hotkey() {
    typist_->type("+ControlLeft +Space");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    typist_->type("-Space -ControlLeft");
  }

  // The transcription uploads the fake service received (the start-up
  // warm-up request is not one).
  std::vector<fakes::RecordedRequest> uploads() const {
    std::vector<fakes::RecordedRequest> out;
    for (auto& r : stt_.requests())
      if (r.path() == fakes::kTranscriptionsPath) out.push_back(r);
    return out;
  }

  bool wait_for_upload(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return eventually([&] { return !uploads().empty(); }, limit);
  }

  json newest_row() {
    json rows = ok("transcription_list", {{"limit", 5}, {"offset", 0}});
    if (!rows.is_array() || rows.empty()) return json();
    return rows[0];
  }

  // The row that the final write completed (or closed), waited for.
  json wait_for_final_row() {
    json row;
    eventually(
        [&] {
          row = newest_row();
          return row.is_object() && (!row.value("transcript", "").empty() || row.contains("warnings"));
        },
        std::chrono::seconds(20));
    return row;
  }

  json toasts() {
    if (!session_->switch_to_window(toast_window_)) return json::array();
    auto value = session_->execute("return window.__toasts || [];");
    (void)session_->switch_to_window(main_window_);
    return value && value->is_array() ? *value : json::array();
  }

  bool toast_titled(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually(
        [&] {
          for (const auto& toast : toasts())
            if (toast.value("title", "") == title) return true;
          return false;
        },
        limit);
  }

  // The stored WAV: mono 16-bit PCM at 16 kHz, at least as long as the hold
  // (the sound server hands over what it buffered before the stream began,
  // up to a second and a half); gives its length in seconds.
  double expect_wav_of_the_recording(const json& row, std::chrono::milliseconds held) {
    EXPECT_TRUE(row.contains("audio")) << row.dump();
    if (!row.contains("audio")) return 0;
    fs::path path = row["audio"].value("filePath", "");
    std::string wav = read_file(path);
    EXPECT_GE(wav.size(), 44u) << path;
    if (wav.size() < 44) return 0;
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(le32(wav, 22) & 0xffff, 1u) << "channels";
    EXPECT_EQ(le32(wav, 24), 16000u) << "sample rate";
    double seconds = static_cast<double>(wav.size() - 44) / 2 / 16000;
    double hold = std::chrono::duration<double>(held).count();
    EXPECT_GE(seconds, hold - 0.3) << "stored audio length";
    EXPECT_LE(seconds, hold + 2.5) << "stored audio length";
    EXPECT_NEAR(row["audio"].value("durationMs", 0) / 1000.0, seconds, 0.01);
    return seconds;
  }

  fakes::FakeSttServer stt_;
  std::unique_ptr<TargetApp> target_;
  std::unique_ptr<Typist> typist_;
  std::string main_window_;
  std::string toast_window_;
};

TEST_F(DictationE2E, held_hotkey_dictates_through_the_cloud_service_into_the_target_entry) {
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  bring_up_target();

  hold_hotkey(kSpeechHold);

  ASSERT_TRUE(wait_for_upload()) << toasts().dump();
  auto request = uploads().front();
  ASSERT_TRUE(request.upload) << request.form_error;
  const auto& ogg = request.upload->ogg;
  EXPECT_TRUE(ogg.valid) << ogg.error;
  EXPECT_EQ(ogg.channels, 1);
  EXPECT_EQ(ogg.bad_pages, 0);
  EXPECT_EQ(request.upload->model, "whisper-large-v3-turbo");

  std::string expected = std::string(kReplacedText) + " ";
  EXPECT_TRUE(eventually([&] { return target_->text_of("entry") == expected; }, std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry");

  json row = wait_for_final_row();
  EXPECT_EQ(row.value("transcript", ""), kReplacedText) << row.dump();
  EXPECT_EQ(row.value("rawTranscript", ""), kSpokenText);
  EXPECT_EQ(row.value("transcriptionMode", ""), "api");
  EXPECT_GE(row.value("transcriptionDurationMs", -1), 0) << row.dump();
  EXPECT_FALSE(row.contains("warnings")) << row.dump();
  double recorded = expect_wav_of_the_recording(row, kSpeechHold);
  EXPECT_NEAR(ogg.pcm_total_48k / 48000.0, recorded, 0.05) << "the upload holds the whole recording";
}

TEST_F(DictationE2E, held_hotkey_dictates_through_the_local_helper) {
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/true);
  bring_up_target();

  hold_hotkey(kSpeechHold);

  json row = wait_for_final_row();
  std::string transcript = row.value("transcript", "");
  EXPECT_EQ(row.value("transcriptionMode", ""), "local") << row.dump();
  EXPECT_NE(transcript.find("samples"), std::string::npos) << row.dump();
  EXPECT_TRUE(eventually([&] { return target_->text_of("entry") == transcript + " "; },
                         std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  expect_wav_of_the_recording(row, kSpeechHold);
  EXPECT_EQ(uploads().size(), 0u) << "the local route must not call the cloud service";
}

TEST_F(DictationE2E, tap_speak_tap_dictates_hands_free) {
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  bring_up_target();

  tap_hotkey();
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === 'dictate'", 10000));
  std::this_thread::sleep_for(kSpeechHold);
  ASSERT_EQ(uploads().size(), 0u) << "a tap must leave the recording running";
  tap_hotkey();

  std::string expected = std::string(kReplacedText) + " ";
  EXPECT_TRUE(eventually([&] { return target_->text_of("entry") == expected; }, std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry");
  ASSERT_EQ(uploads().size(), 1u);
  ASSERT_TRUE(uploads().front().upload);
  double recorded = expect_wav_of_the_recording(wait_for_final_row(), kSpeechHold);
  EXPECT_NEAR(uploads().front().upload->ogg.pcm_total_48k / 48000.0, recorded, 0.05);
}

TEST_F(DictationE2E, speech_service_down_shows_a_toast_and_keeps_the_audio) {
  stt_.set_default(fakes::HttpAction::json(503, R"({"error":{"message":"service unavailable"}})"));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  bring_up_target();

  hold_hotkey(std::chrono::milliseconds(1500));

  EXPECT_TRUE(toast_titled("Transcription failed")) << toasts().dump();
  json row = wait_for_final_row();
  EXPECT_EQ(row.value("transcript", ""), "[Transcription Failed]") << row.dump();
  ASSERT_TRUE(row.contains("warnings")) << row.dump();
  expect_wav_of_the_recording(row, std::chrono::milliseconds(1500));
  EXPECT_EQ(target_->text_of("entry"), "");
}

TEST_F(DictationE2E, missing_helper_shows_a_toast_and_keeps_the_audio) {
  fs::path empty = home_.root() / "no-helpers";
  fs::create_directories(empty);
  start_app(environment(empty.string()));
  configure(/*local=*/true);
  bring_up_target();

  hold_hotkey(std::chrono::milliseconds(1500));

  EXPECT_TRUE(toast_titled("Transcription failed")) << toasts().dump();
  json row = wait_for_final_row();
  EXPECT_EQ(row.value("transcript", ""), "[Transcription Failed]") << row.dump();
  expect_wav_of_the_recording(row, std::chrono::milliseconds(1500));
  EXPECT_EQ(target_->text_of("entry"), "");
}

TEST_F(DictationE2E, absent_microphone_shows_a_toast_and_returns_to_idle) {
  auto env = environment(LORVO_FAKE_HELPER_DIR);
  // A sound server nobody listens on: the recorder finds no input device.
  env["PULSE_SERVER"] = "unix:" + (home_.root() / "no-pulse").string();
  start_app(env);
  configure(/*local=*/false);
  bring_up_target();

  hold_hotkey(std::chrono::milliseconds(800));

  EXPECT_TRUE(toast_titled("Recording failed")) << toasts().dump();
  EXPECT_TRUE(session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === null", 10000));
  EXPECT_EQ(uploads().size(), 0u);
  EXPECT_EQ(target_->text_of("entry"), "");
}

}  // namespace
}  // namespace lorvo::e2e
