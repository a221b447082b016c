// Whole dictations in the real application under the test desktop: XTest
// holds the hotkey while the virtual microphone plays speech, the page
// records, stores and transcribes it (through the fake cloud service or the
// fake local helper, the only stand-ins), applies the user's dictionary and
// pastes the text into the GTK target application; the history row keeps the
// text, the timings and a WAV of the recording. Failures reach the user as
// toasts and keep the audio. With a language model configured, the
// dictation goes through the writing style's post-processing and the
// translation against the loopback model fake.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../platform/linux/insertion/support/target_app.h"
#include "../platform/linux/keyboard/x_desk.h"
#include "desktop_session.h"
#include "helper_transcript.h"
// After the headers above, which leave Xlib's Status macro undone.
#include "../platform/linux/insertion/support/xterm.h"
#include "fakes/fake_llm_server.h"
#include "fakes/fake_model_host.h"
#include "fakes/fake_stt_server.h"
#include "support/descriptors.h"

namespace lorvo::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::TargetApp;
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
    ASSERT_TRUE(session_->wait_for(kMainInitialized, 30000)) << "the main window never initialized";
    find_windows();
    ASSERT_FALSE(toast_window_.empty()) << "no toast overlay window";
    ASSERT_TRUE(session_->switch_to_window(toast_window_));
    auto recording = session_->execute_async(kRecordToasts);
    ASSERT_TRUE(session_->switch_to_window(main_window_));
    ASSERT_TRUE(recording && *recording == json(true))
        << (recording ? recording->dump() : recording.error());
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
    ASSERT_TRUE(session_->execute(
        "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"));
    ASSERT_TRUE(
        session_->wait_for(std::string("!window.__beforeReload && ") + kMainInitialized, 30000));
  }

  // The target application in front (started with `options`), its entry
  // focused, the listener holding the hotkey.
  void bring_up_target(std::vector<std::string> options = {}) {
    // The listener runs while the accessibility permission reads granted,
    // as the page's permission poll reports it; the shared desktop's
    // accessibility bus may belong to an earlier test's application, so the
    // test states the permission itself.
    ASSERT_TRUE(
        session_->execute("window.__lorvoStore.setState((d) => { d.permissions.accessibility = "
                          "'authorized'; }); return true;"));
    target_ = std::make_unique<TargetApp>(std::move(options));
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
          return row.is_object() &&
                 (!row.value("transcript", "").empty() || row.contains("warnings"));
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

  bool toast_titled(const std::string& title,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually(
        [&] {
          for (const auto& toast : toasts())
            if (toast.value("title", "") == title) return true;
          return false;
        },
        limit);
  }

  // The stored WAV: mono 16-bit PCM at 16 kHz, as long as the hold give or
  // take the time the recorder takes to start and to stop; gives its length
  // in seconds.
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
    EXPECT_LE(seconds, hold + 0.6) << "stored audio length";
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
  EXPECT_TRUE(
      eventually([&] { return target_->text_of("entry") == expected; }, std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry");

  json row = wait_for_final_row();
  EXPECT_EQ(row.value("transcript", ""), kReplacedText) << row.dump();
  EXPECT_EQ(row.value("rawTranscript", ""), kSpokenText);
  EXPECT_EQ(row.value("transcriptionMode", ""), "api");
  EXPECT_GE(row.value("transcriptionDurationMs", -1), 0) << row.dump();
  EXPECT_FALSE(row.contains("warnings")) << row.dump();
  double recorded = expect_wav_of_the_recording(row, kSpeechHold);
  EXPECT_NEAR(ogg.pcm_total_48k / 48000.0, recorded, 0.05)
      << "the upload holds the whole recording";
}

// The soft and hard "Max open files" of process `pid`.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Started under the desktop's usual limit of 1,024 open files, the
// application raises it for itself, and 5,000 idle connections to the agent
// API (which any local process may open without the token) neither use up
// its descriptors nor stop a dictation.
TEST_F(DictationE2E, thousands_of_idle_agent_api_connections_leave_dictation_working) {
  constexpr size_t kIdle = 5000;
  constexpr size_t kUsualLimit = 1024;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < kIdle + 1000) GTEST_SKIP() << "the hard limit leaves no room for the clients";
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  {
    // The driver and the application inherit it, as from a desktop session.
    testing::ScopedDescriptorLimit usual(kUsualLimit);
    ASSERT_TRUE(usual.ok());
    start_app(environment(LORVO_FAKE_HELPER_DIR));
  }
  if (HasFatalFailure()) return;
  const pid_t app = session_->app_pid();
  auto limits = open_file_limits(app);
  EXPECT_EQ(limits.first, std::to_string(own.rlim_max)) << "soft limit not raised";
  configure(/*local=*/false);
  bring_up_target();

  auto endpoint = json::parse(read_file(home_.config() / "com.lorvo.desktop" / "agent-api.json"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(endpoint["port"].get<uint16_t>());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> idle;
  size_t most_open = 0;
  for (size_t i = 0; i < kIdle; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << "client " << i;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "client " << i;
    idle.push_back(fd);
    if (i % 250 == 0)
      most_open = std::max(most_open, testing::open_descriptor_count(std::to_string(app)));
  }
  most_open = std::max(most_open, testing::open_descriptor_count(std::to_string(app)));
  EXPECT_LT(most_open, kUsualLimit) << "idle connections pile up in the application";

  hold_hotkey(kSpeechHold);
  std::string expected = std::string(kReplacedText) + " ";
  EXPECT_TRUE(
      eventually([&] { return target_->text_of("entry") == expected; }, std::chrono::seconds(30)))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  EXPECT_EQ(::kill(app, 0), 0) << "the application is gone";
  for (int fd : idle) ::close(fd);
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
  ASSERT_TRUE(
      session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === 'dictate'"));
  std::this_thread::sleep_for(kSpeechHold);
  ASSERT_EQ(uploads().size(), 0u) << "a tap must leave the recording running";
  tap_hotkey();

  std::string expected = std::string(kReplacedText) + " ";
  EXPECT_TRUE(
      eventually([&] { return target_->text_of("entry") == expected; }, std::chrono::seconds(20)))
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
  EXPECT_TRUE(session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === null"));
  EXPECT_EQ(uploads().size(), 0u);
  EXPECT_EQ(target_->text_of("entry"), "");
}

// xterm exposes no accessibility tree and pastes nothing on Ctrl+V: the
// dictation still lands in it, whole, without the user having told the
// application anything about xterm.
TEST_F(DictationE2E, a_dictation_into_a_real_xterm_lands_intact_without_a_binding) {
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  bring_up_target();
  testing::RealXterm xterm(home_.root() / "xterm-received");
  ASSERT_TRUE(xterm.wait_active()) << "xterm never became the active window";

  hold_hotkey(kSpeechHold);

  std::string expected = std::string(kReplacedText) + " ";
  EXPECT_TRUE(eventually([&] { return xterm.received() == expected; }, std::chrono::seconds(20)))
      << "xterm got: " << xterm.received() << " / toasts " << toasts().dump();
  EXPECT_EQ(wait_for_final_row().value("transcript", ""), kReplacedText);
  EXPECT_EQ(target_->text_of("entry"), "");
}

// A window that takes no text: the text stays on the clipboard (not the
// user's old content) and the toast overlay says where it is and which key
// pastes it.
TEST_F(DictationE2E, a_paste_that_does_not_land_leaves_the_text_on_the_clipboard_and_says_so) {
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  bring_up_target();
  ASSERT_EQ(target_->command("clip-set-text the user's own text"), "ok");
  target_->focus("readonly");

  hold_hotkey(std::chrono::milliseconds(1500));

  EXPECT_TRUE(toast_titled("Text not typed")) << toasts().dump();
  for (const auto& toast : toasts()) {
    if (toast.value("title", "") == "Text not typed") {
      EXPECT_NE(toast.value("message", "").find("on the clipboard: paste it with Ctrl+V."),
                std::string::npos)
          << toast.dump();
    }
  }
  EXPECT_EQ(target_->command("clip-get"), std::string("clip text ") + kReplacedText);
  EXPECT_EQ(target_->text_of("readonly"), "Fixed value");
  EXPECT_EQ(wait_for_final_row().value("transcript", ""), kReplacedText) << "the history keeps it";
}

// The second hold starts 300 ms after the first ended, while the first is
// still being transcribed (its reply is held back): both record, and their
// texts land in the order spoken although the second is transcribed first.
TEST_F(DictationE2E, two_dictations_300_ms_apart_both_land_in_the_order_spoken) {
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  bring_up_target();
  // The replies are queued once the start-up warm-up request has had its own.
  ASSERT_TRUE(stt_.wait_for_requests(1, std::chrono::seconds(20))) << "no warm-up request";
  ASSERT_TRUE(uploads().empty());
  stt_.push(fakes::HttpAction::json(200, json{{"text", "First words."}}.dump(),
                                    std::chrono::milliseconds(4000)));
  stt_.push(fakes::HttpAction::json(200, json{{"text", "Second words."}}.dump()));

  hold_hotkey(std::chrono::milliseconds(1500));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  hold_hotkey(std::chrono::milliseconds(1500));

  EXPECT_TRUE(eventually([&] { return target_->text_of("entry") == "First words. Second words. "; },
                         std::chrono::seconds(30)))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  EXPECT_EQ(uploads().size(), 2u);
  json rows;
  EXPECT_TRUE(eventually(
      [&] {
        rows = ok("transcription_list", {{"limit", 5}, {"offset", 0}});
        std::vector<std::string> transcripts;
        for (const auto& row : rows) transcripts.push_back(row.value("transcript", ""));
        return transcripts == std::vector<std::string>{"Second words.", "First words."};
      },
      std::chrono::seconds(20)))
      << rows.dump();
}

// A model endpoint that never answers: it takes each chat request and holds
// its connection open, noting whether and when the application closes it.
// CORS preflights, the model list and the connection warm-up are answered,
// so any transport reaches it. The whole exchange is loopback and ends when the object goes.
class SilentModel {
 public:
  SilentModel() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0)
      throw std::runtime_error("the silent model cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~SilentModel() {
    stopping_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listener_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  size_t chat_requests() const { return chats_; }

  // How long the first held request stayed open before the application
  // closed its connection; nothing while it is still open.
  std::optional<std::chrono::milliseconds> held_until_closed() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Waits up to 100 ms for data; false once the peer closed or failed.
  bool read_more(int fd, std::string& into, bool& closed) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return true;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed = true;
      return false;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }

  void answer(int fd, const std::string& status, const std::string& body) {
    std::string reply =
        "HTTP/1.1 " + status +
        "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n"
        "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  void serve(int fd) {
    std::string buffer;
    bool closed = false;
    while (!stopping_ && !closed) {
      size_t head_end = buffer.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        read_more(fd, buffer, closed);
        continue;
      }
      std::string head = buffer.substr(0, head_end);
      size_t length = 0;
      std::string lower = head;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lower.find("content-length:"); at != std::string::npos)
        length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
      if (buffer.size() < head_end + 4 + length) {
        read_more(fd, buffer, closed);
        continue;
      }
      buffer.erase(0, head_end + 4 + length);
      if (head.rfind("OPTIONS", 0) == 0) {
        answer(fd, "204 No Content", "");
      } else if (head.rfind("GET", 0) == 0) {
        answer(fd, "200 OK", R"({"object":"list","data":[{"id":"fake-model","object":"model"}]})");
      } else if (head.rfind("POST", 0) != 0) {
        // The connection warm-up's HEAD, and anything else that is no chat.
        std::string reply = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n\r\n";
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      } else {
        bool first = chats_++ == 0;
        auto taken = std::chrono::steady_clock::now();
        std::string ignored;
        while (!stopping_ && read_more(fd, ignored, closed)) {
        }
        if (closed && first) {
          std::lock_guard lock(mutex_);
          held_ = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - taken);
        }
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> chats_{0};
  mutable std::mutex mutex_;
  std::optional<std::chrono::milliseconds> held_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // joined by the destructor
};

constexpr const char* kModelText = "The quick brown Firefox jumped over the lazy dog!";
constexpr const char* kFallbackToast = "Post-processing failed \u2014 pasted raw transcript";
constexpr const char* kTimedOutWarning = "Post-processing took too long; using the raw transcript.";

// Dictations whose text goes through the language model: an
// OpenAI-compatible key at a loopback model, chosen for post-processing,
// and the writing style picked by hand.
class ModelDictationE2E : public DictationE2E {
 protected:
  // The key, the post-processing choice, the style, the spoken language and
  // the translation target, then a reload so the page starts with them.
  void configure_model(const std::string& base, const std::string& style,
                       const std::optional<std::string>& translate_to = std::nullopt) {
    json key = ok("api_key_create", {{"apiKey",
                                      {{"id", "key-llm"},
                                       {"name", "Loopback model"},
                                       {"provider", "openai-compatible"},
                                       {"key", ""},
                                       {"baseUrl", base},
                                       {"includeV1Path", true}}}});
    ok("api_key_update",
       {{"request", {{"id", key.value("id", "key-llm")}, {"postProcessingModel", "fake-model"}}}});
    json prefs = ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
    prefs["postProcessingMode"] = "api";
    prefs["postProcessingApiKeyId"] = key.value("id", "key-llm");
    prefs["translationEnabled"] = translate_to.has_value();
    prefs["translationTargetLanguage"] = translate_to ? json(*translate_to) : json();
    ok("user_preferences_set", {{"preferences", prefs}});
    json user = ok("user_get_one");
    if (!user.is_object())
      user = {{"id", "local-user-id"}, {"name", ""}, {"bio", ""}, {"onboarded", true}};
    user["preferredLanguage"] = "en";
    user["stylingMode"] = "manual";
    user["selectedToneId"] = style;
    user["activeToneIds"] = json::array({style, "verbatim"}).dump();
    ok("user_set_one", {{"user", user}});
    ASSERT_TRUE(session_->execute(
        "window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"));
    ASSERT_TRUE(
        session_->wait_for(std::string("!window.__beforeReload && ") + kMainInitialized, 30000));
    ASSERT_TRUE(
        session_->wait_for("window.__lorvoStore.getState().settings.aiPostProcessing."
                           "selectedApiKeyId === 'key-llm' && "
                           "window.__lorvoStore.getState().apiKeyById['key-llm']",
                           15000))
        << "the post-processing key did not load";
  }

  void choose_style(const std::string& style) {
    ASSERT_TRUE(
        session_->execute("const id = arguments[0]; window.__lorvoStore.setState((d) => { "
                          "d.userById['local-user-id'].selectedToneId = id; });"
                          "return true;",
                          json::array({style})));
  }

  std::vector<fakes::LlmRequest> model_requests() const {
    std::vector<fakes::LlmRequest> out;
    for (auto& request : llm_.requests())
      if (request.shape != fakes::LlmShape::kOther) out.push_back(request);
    return out;
  }

  bool entry_becomes(const std::string& expected) {
    return eventually([&] { return target_->text_of("entry") == expected; },
                      std::chrono::seconds(30));
  }

  fakes::FakeLlmServer llm_;
};

TEST_F(ModelDictationE2E,
       a_style_that_post_processes_inserts_the_models_text_and_keeps_both_in_the_history) {
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  llm_.push(fakes::LlmReply::envelope(kModelText));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  ASSERT_NO_FATAL_FAILURE(configure_model(llm_.base_url() + "/", "email"));
  bring_up_target();

  hold_hotkey(kSpeechHold);

  EXPECT_TRUE(entry_becomes(std::string(kModelText) + " "))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  auto requests = model_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  json body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "fake-model");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "transcription_cleaning");
  EXPECT_NE(requests[0].body.find(kReplacedText), std::string::npos)
      << "the model gets the text after the dictionary: " << requests[0].body;
  EXPECT_NE(requests[0].body.find("Structure as a professional email"), std::string::npos)
      << "the chosen style's instructions are not in the request: " << requests[0].body;

  json row = wait_for_final_row();
  EXPECT_EQ(row.value("transcript", ""), kModelText) << row.dump();
  EXPECT_EQ(row.value("rawTranscript", ""), kSpokenText);
  EXPECT_EQ(row.value("sanitizedTranscript", ""), kReplacedText);
  EXPECT_EQ(row.value("postProcessMode", ""), "api");
  EXPECT_EQ(row.value("postProcessDevice", ""), "API \u2022 OpenAI Compatible");
  EXPECT_EQ(row.value("postProcessApiKeyId", ""), "key-llm");
  EXPECT_GE(row.value("postprocessDurationMs", -1), 0);
  EXPECT_NE(row.value("postProcessPrompt", "").find(kReplacedText), std::string::npos)
      << row.dump();
  EXPECT_FALSE(row.contains("warnings")) << row.dump();
}

TEST_F(ModelDictationE2E,
       a_model_stalled_past_the_deadline_inserts_the_raw_text_warns_and_closes_the_request) {
  SilentModel silent;
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  ASSERT_NO_FATAL_FAILURE(configure_model(silent.base_url(), "email"));
  bring_up_target();

  hold_hotkey(kSpeechHold);

  EXPECT_TRUE(entry_becomes(std::string(kReplacedText) + " "))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  EXPECT_TRUE(toast_titled(kFallbackToast)) << toasts().dump();
  bool warned = false;
  for (const auto& toast : toasts())
    if (toast.value("title", "") == kFallbackToast)
      warned = toast.value("message", "") == kTimedOutWarning;
  EXPECT_TRUE(warned) << toasts().dump();

  json row = wait_for_final_row();
  EXPECT_EQ(row.value("transcript", ""), kReplacedText) << row.dump();
  EXPECT_EQ(row.value("rawTranscript", ""), kSpokenText);
  EXPECT_EQ(row.value("warnings", json()), json::array({kTimedOutWarning})) << row.dump();
  EXPECT_TRUE(row.value("postProcessMode", json()).is_null()) << row.dump();

  ASSERT_TRUE(
      eventually([&] { return silent.held_until_closed().has_value(); }, std::chrono::seconds(10)))
      << "the model request was left running after the deadline";
  EXPECT_EQ(silent.chat_requests(), 1u) << "a timed-out run is not retried";
  EXPECT_GE(*silent.held_until_closed(), std::chrono::seconds(8))
      << "the request was closed before its deadline";
}

TEST_F(ModelDictationE2E, translation_rides_in_the_styles_request_and_runs_alone_under_verbatim) {
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  llm_.push(
      fakes::LlmReply::envelope("Le rapide renard brun saute par-dessus le chien paresseux."));
  llm_.push(fakes::LlmReply::envelope("Le renard saute."));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  ASSERT_NO_FATAL_FAILURE(configure_model(llm_.base_url(), "email", "fr"));
  bring_up_target();

  hold_hotkey(kSpeechHold);
  std::string first = "Le rapide renard brun saute par-dessus le chien paresseux. ";
  ASSERT_TRUE(entry_becomes(first))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  auto requests = model_requests();
  ASSERT_EQ(requests.size(), 1u) << "the style's request carries the translation";
  EXPECT_EQ(json::parse(requests[0].body)["response_format"]["json_schema"]["name"],
            "transcription_cleaning");
  EXPECT_NE(requests[0].body.find("Fran"), std::string::npos) << requests[0].body;
  json row = wait_for_final_row();
  EXPECT_EQ(row.value("postProcessMode", ""), "api") << row.dump();

  choose_style("verbatim");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  hold_hotkey(kSpeechHold);
  ASSERT_TRUE(entry_becomes(first + "Le renard saute. "))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  requests = model_requests();
  ASSERT_EQ(requests.size(), 2u) << "verbatim sends the translation alone";
  EXPECT_EQ(json::parse(requests[1].body)["response_format"]["json_schema"]["name"],
            "transcription_translation");
  EXPECT_NE(requests[1].body.find(kReplacedText), std::string::npos)
      << "the translation gets the text after the dictionary: " << requests[1].body;
  EXPECT_TRUE(eventually(
      [&] {
        json newest = newest_row();
        return newest.value("transcript", "") == "Le renard saute." &&
               newest.value("postProcessMode", "") == "none";
      },
      std::chrono::seconds(20)))
      << newest_row().dump();
}

// The target application's identity as the frontmost-application lookup
// reads it (its GTK application id), and the target id derived from it.
constexpr const char* kTargetAppId = "com.example.TargetEditor";
constexpr const char* kTargetId = "com_example_targeteditor";
constexpr const char* kTargetIconPath = "unknown-user/app-icons/com_example_targeteditor.png";

TEST_F(ModelDictationE2E,
       a_dictation_registers_the_target_application_and_its_own_style_applies_next_time) {
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  llm_.push(fakes::LlmReply::envelope(kModelText));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  configure(/*local=*/false);
  ASSERT_NO_FATAL_FAILURE(configure_model(llm_.base_url() + "/", "email"));
  // The first dictation keeps its words, so only the second reaches the model.
  choose_style("verbatim");
  bring_up_target({"--app-id", kTargetAppId, "--icon"});

  hold_hotkey(kSpeechHold);
  std::string first = std::string(kReplacedText) + " ";
  ASSERT_TRUE(entry_becomes(first))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  EXPECT_EQ(wait_for_final_row().value("postProcessMode", ""), "none") << newest_row().dump();
  EXPECT_TRUE(model_requests().empty());

  json registered;
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& target : ok("app_target_list"))
          if (target.value("id", "") == kTargetId) registered = target;
        return registered.is_object();
      },
      std::chrono::seconds(10)))
      << "no target for the application: " << ok("app_target_list").dump();
  ASSERT_TRUE(registered.is_object());
  EXPECT_FALSE(registered.value("name", "").empty()) << registered.dump();
  EXPECT_EQ(registered.value("iconPath", ""), kTargetIconPath) << registered.dump();
  EXPECT_TRUE(registered.value("toneId", json()).is_null()) << registered.dump();
  EXPECT_EQ(ok("storage_exists_many", {{"paths", json::array({kTargetIconPath})}}),
            json::array({true}))
      << "the icon was not stored";

  // The user gives the application its own style and lets the application
  // choose the style.
  json saved =
      ok("app_target_upsert", {{"args",
                                {{"id", kTargetId},
                                 {"name", registered["name"]},
                                 {"toneId", "email"},
                                 {"iconPath", registered["iconPath"]},
                                 {"pasteKeybind", registered.value("pasteKeybind", json())}}}});
  ASSERT_EQ(saved.value("toneId", ""), "email") << saved.dump();
  ASSERT_TRUE(session_->execute(
      "const target = arguments[0]; window.__lorvoStore.setState((d) => {"
      "  d.appTargetById[target.id] = target; d.userById['local-user-id'].stylingMode = 'app'; });"
      "return true;",
      json::array({saved})));

  hold_hotkey(kSpeechHold);
  ASSERT_TRUE(entry_becomes(first + kModelText + " "))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  auto requests = model_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("Structure as a professional email"), std::string::npos)
      << "the application's style did not reach the model: " << requests[0].body;
  EXPECT_TRUE(eventually(
      [&] {
        json newest = newest_row();
        return newest.value("transcript", "") == kModelText &&
               newest.value("postProcessMode", "") == "api";
      },
      std::chrono::seconds(20)))
      << newest_row().dump();
}

TEST_F(DictationE2E, translation_without_a_model_inserts_the_spoken_text_and_says_why) {
  stt_.set_default(fakes::HttpAction::json(200, json{{"text", kSpokenText}}.dump()));
  start_app(environment(LORVO_FAKE_HELPER_DIR));
  json prefs = ok("user_preferences_get", {{"args", {{"userId", "local-user-id"}}}});
  if (!prefs.is_object()) prefs = json::object();
  prefs["userId"] = "local-user-id";
  prefs["translationEnabled"] = true;
  prefs["translationTargetLanguage"] = "fr";
  ok("user_preferences_set", {{"preferences", prefs}});
  configure(/*local=*/false);
  bring_up_target();

  hold_hotkey(kSpeechHold);

  EXPECT_TRUE(
      eventually([&] { return target_->text_of("entry") == std::string(kReplacedText) + " "; },
                 std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  json row = wait_for_final_row();
  EXPECT_EQ(row.value("transcript", ""), kReplacedText) << row.dump();
  EXPECT_EQ(row.value("warnings", json()),
            json::array({"Translation skipped: no AI post-processing model configured."}))
      << row.dump();
}

// A first run on a fresh home with the default local route: the warm-up at
// start downloads the model (held back by the fake helper's gate) and Home
// shows its progress; a dictation made meanwhile waits for it, the pill in
// its loading phase and a toast saying what it waits for, and lands once the
// download completes. The model gone from disk behind the ready check is
// downloaded again by the next dictation, which lands as well.
TEST_F(DictationE2E, first_dictation_on_a_fresh_home_waits_for_the_models_download_and_lands) {
  fs::path gate = home_.root() / "download-gate";
  fs::path model =
      home_.root() / "data" / "com.lorvo.desktop" / "transcription-models" / "ggml-tiny.bin";
  auto env = environment(LORVO_FAKE_HELPER_DIR);
  env["FAKE_HELPER_DOWNLOAD_GATE"] = gate.string();
  start_app(env);
  ASSERT_FALSE(HasFatalFailure());

  constexpr const char* kReadiness =
      "const c = document.querySelector('[data-role=readiness]'); return c ? c.dataset.kind : "
      "null;";
  ASSERT_TRUE(session_->wait_for(
      "(() => { const c = document.querySelector('[data-role=readiness]'); return c !== null && "
      "c.dataset.kind === 'downloading' && /[1-9][0-9]*% /.test(c.textContent); })()",
      30000))
      << "Home never showed the model's download: " << session_->execute(kReadiness)->dump();
  auto greeting =
      session_->execute("return document.querySelector('[data-role=greeting]').textContent;");
  ASSERT_TRUE(greeting && greeting->is_string());
  EXPECT_EQ(greeting->get<std::string>().rfind("Welcome to Lorvo", 0), 0u) << greeting->dump();

  bring_up_target();
  hold_hotkey(kSpeechHold);

  EXPECT_TRUE(toast_titled("Waiting for the speech model")) << toasts().dump();
  std::string pill = find_window(*session_, "pill-overlay");
  ASSERT_FALSE(pill.empty());
  ASSERT_TRUE(session_->switch_to_window(pill));
  EXPECT_TRUE(session_->wait_for(
      "document.getElementById('pill-root')?.dataset.phase === 'loading'", 10000))
      << "the pill is not in its loading phase while the dictation waits";
  ASSERT_TRUE(session_->switch_to_window(main_window_));
  EXPECT_EQ(target_->text_of("entry"), "") << "text landed before the model was there";
  EXPECT_FALSE(fs::exists(model));

  std::ofstream(gate) << "open";

  json row = wait_for_final_row();
  std::string transcript = row.value("transcript", "");
  EXPECT_EQ(transcript.rfind("fake transcript of ", 0), 0u) << row.dump();
  EXPECT_TRUE(eventually([&] { return target_->text_of("entry") == transcript + " "; },
                         std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  EXPECT_EQ(row.value("transcriptionMode", ""), "local") << row.dump();
  EXPECT_EQ(row.value("modelSize", ""), "tiny") << row.dump();
  EXPECT_EQ(row.value("inferenceDevice", ""), "cpu:0") << row.dump();
  EXPECT_FALSE(row.contains("warnings")) << row.dump();
  EXPECT_TRUE(fs::exists(model));
  EXPECT_TRUE(session_->wait_for("document.querySelector('[data-role=readiness]') === null", 10000))
      << session_->execute(kReadiness)->dump();
  EXPECT_EQ(uploads().size(), 0u) << "the local route must not call the cloud service";

  // The helper no longer has the model although the page checked it ready:
  // the session is refused as "model_not_downloaded", and the dictation
  // downloads it and transcribes once more.
  fs::remove(model);
  std::string first = transcript;
  hold_hotkey(std::chrono::milliseconds(1500));
  json second;
  ASSERT_TRUE(eventually(
      [&] {
        second = newest_row();
        return second.value("id", "") != row.value("id", "") &&
               !second.value("transcript", "").empty();
      },
      std::chrono::seconds(30)))
      << newest_row().dump() << " / toasts " << toasts().dump();
  std::string again = second.value("transcript", "");
  EXPECT_TRUE(eventually([&] { return target_->text_of("entry") == first + " " + again + " "; },
                         std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry");
  EXPECT_EQ(second.value("transcriptionMode", ""), "local") << second.dump();
  EXPECT_EQ(second.value("warnings", json()),
            json::array({"Local streaming session unavailable, falling back to batch mode "
                         "(Model 'tiny' is not downloaded)"}))
      << second.dump();
  EXPECT_TRUE(fs::exists(model)) << "the model was not downloaded again";
}

// The same first run through the real CPU helper the build lays down: the
// warm-up at start launches it and it downloads a generated model (a few
// megabytes, pinned by a manifest of the test's own) from the fake model
// host, which holds the file back; the first dictation waits for it and
// lands the engine's text, the same text a helper of the test's own gives
// for the stored recording.
TEST_F(DictationE2E, first_dictation_through_the_real_helper_waits_for_the_download_and_lands) {
  fs::path served = home_.root() / "model-host";
  fs::path manifest = home_.root() / "manifest.json";
  fs::create_directories(served);
  std::string generate = std::string(LORVO_NODE) + " '" + LORVO_HELPER_DIST +
                         "/tools/make-test-model.js' small '" +
                         (served / "ggml-tiny.bin").string() + "' 3 '" + manifest.string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
  fakes::FakeModelHost host(served);
  host.hold();
  fs::path models = home_.root() / "data" / "com.lorvo.desktop" / "transcription-models";

  auto env = environment(LORVO_HELPER_BIN_DIR);
  env["TRANSCRIPTION_HELPER_MODELS_URL"] = host.base_url("ok");
  env["TRANSCRIPTION_HELPER_MANIFEST"] = manifest.string();
  start_app(env);
  ASSERT_FALSE(HasFatalFailure());

  // Starting Node and the helper on two busy cores takes a while.
  ASSERT_TRUE(eventually(
      [&] {
        auto paths = host.requested_paths();
        return std::find(paths.begin(), paths.end(), "/ok/ggml-tiny.bin") != paths.end();
      },
      std::chrono::seconds(90)))
      << "the warm-up never asked the model host for the model";
  EXPECT_TRUE(session_->wait_for(
      "document.querySelector('[data-role=readiness]')?.dataset.kind === 'downloading'", 30000))
      << "Home does not show the model's download";

  bring_up_target();
  hold_hotkey(kSpeechHold);
  EXPECT_TRUE(toast_titled("Waiting for the speech model", std::chrono::seconds(30)))
      << toasts().dump();
  EXPECT_EQ(target_->text_of("entry"), "") << "text landed before the model was there";
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin"));

  host.release();

  json row;
  ASSERT_TRUE(eventually(
      [&] {
        row = newest_row();
        return row.is_object() &&
               (!row.value("transcript", "").empty() || row.contains("warnings"));
      },
      std::chrono::seconds(120)))
      << newest_row().dump() << " / toasts " << toasts().dump();
  ASSERT_TRUE(row.contains("audio")) << row.dump();
  auto recording = read_pcm16_wav(row["audio"].value("filePath", ""));
  ASSERT_TRUE(recording) << recording.error();
  // The session the page opened: the model, the language it dictates in
  // on a fresh home (the interface locale's) and the prompt it recorded.
  auto locale = session_->execute("return navigator.language;");
  ASSERT_TRUE(locale && locale->is_string());
  std::string language = locale->get<std::string>().substr(0, locale->get<std::string>().find('-'));
  auto expected =
      helper_transcript({.launcher = fs::path(LORVO_HELPER_BIN_DIR) / "transcription-helper-cpu",
                         .models_dir = models,
                         .manifest = manifest},
                        {.model = "tiny",
                         .language = language,
                         .initial_prompt = row.value("transcriptionPrompt", "")},
                        recording->first, recording->second);
  ASSERT_TRUE(expected) << expected.error();
  std::string text = expected->value("text", "");
  ASSERT_FALSE(text.empty()) << expected->dump();

  EXPECT_EQ(row.value("rawTranscript", ""), text) << row.dump();
  EXPECT_TRUE(
      eventually([&] { return target_->text_of("entry") == row.value("transcript", "") + " "; },
                 std::chrono::seconds(20)))
      << "entry holds: " << target_->text_of("entry") << " / toasts " << toasts().dump();
  EXPECT_EQ(row.value("transcriptionMode", ""), "local") << row.dump();
  EXPECT_EQ(row.value("modelSize", ""), "tiny") << row.dump();
  EXPECT_EQ(row.value("inferenceDevice", ""), expected->value("inferenceDevice", "")) << row.dump();
  EXPECT_EQ(row.value("inferenceDevice", "").rfind("CPU • ", 0), 0u) << row.dump();
  EXPECT_FALSE(row.contains("warnings")) << row.dump();
  EXPECT_EQ(uploads().size(), 0u) << "the local route must not call the cloud service";
}

}  // namespace
}  // namespace lorvo::e2e
