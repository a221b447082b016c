// Held-hotkey dictations in the real application under the test desktop
// with a Deepgram key whose base points at the loopback streaming fake: the
// page streams the recorder's audio over the web view's websocket while the
// key is held, and the service's text lands in the GTK target application's
// entry. With real-time output on, a segment the service finishes while the
// user still speaks is in the entry before the key is released.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "../platform/linux/insertion/support/target_app.h"
#include "../platform/linux/keyboard/x_desk.h"
#include "desktop_session.h"
#include "fakes/fake_streaming_server.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::TargetApp;
using testing::keyboard::Typist;

constexpr const char* kKey = "dg-live-key-0123";
constexpr auto kHold = std::chrono::milliseconds(2000);

class StreamingE2E : public AppE2ETest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("LORVO_TEST_MIC_FIFO"), nullptr) << "run under tests/env/desktop";
  }

  void TearDown() override {
    if (typist_) typist_->type("-Space -ControlLeft");
    session_.reset();
    target_.reset();
    service_.stop();
  }

  void start() {
    AppE2ETest::start_app(home_.environment(),
                          "window.__lorvoStore && window.__lorvoTranscription");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(session_->wait_for(kMainInitialized, 30000)) << "the main window never initialized";
    std::string main = find_window(*session_, "main");
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(session_->switch_to_window(main));
  }

  // A Deepgram key on the fake, selected for transcription; with
  // `realtime`, real-time output on in the verbatim style.
  void configure(bool realtime) {
    auto done = session_->execute_async(R"JS(
      const [key, baseUrl, realtime, done] = arguments;
      (async () => {
        const data = window.__lorvoData;
        const stored = await data.repositories.apiKeys.createApiKey(
          { id: "dg", name: "Deepgram", provider: "deepgram", key, baseUrl });
        window.__lorvoStore.setState((d) => void (d.apiKeyById[stored.id] = stored));
        await data.updatePreferences((p) => {
          p.transcriptionMode = "api";
          p.transcriptionApiKeyId = stored.id;
          p.realtimeOutputEnabled = realtime;
        });
        if (realtime) {
          await data.updateUser((u) => {
            u.stylingMode = "manual";
            u.selectedToneId = "verbatim";
            u.activeToneIds = ["verbatim"];
          }, "save failed");
        }
        return window.__lorvoStore.getState().settings.aiTranscription.selectedApiKeyId;
      })().then((r) => done({ ok: r }), (e) => done({ rejected: String(e) }));
    )JS",
                                        json::array({kKey, service_.base_url(), realtime}));
    ASSERT_TRUE(done) << done.error();
    ASSERT_EQ((*done)["ok"], "dg") << done->dump();
  }

  void bring_up_target() {
    ASSERT_TRUE(
        session_->execute("window.__lorvoStore.setState((d) => { d.permissions.accessibility = "
                          "'authorized'; }); return true;"));
    target_ = std::make_unique<TargetApp>();
    ASSERT_TRUE(target_->wait_ready());
    target_->focus("entry");
    typist_ = std::make_unique<Typist>();
    ASSERT_TRUE(eventually([&] { return control_space_is_grabbed_elsewhere(typist_->display()); },
                           std::chrono::seconds(15)))
        << "the keyboard listener never took Control+Space";
  }

  bool audio_streamed(std::chrono::milliseconds limit) {
    return service_.wait_for(
        [](const auto& streams) { return !streams.empty() && streams.back().audio_bytes > 0; },
        limit);
  }

  std::string entry() { return target_->text_of("entry"); }

  void tap_hotkey() {
    typist_->type("+ControlLeft +Space");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    typist_->type("-Space -ControlLeft");
  }

  // The transcript of the newest history row, once the final write made it.
  std::string final_transcript() {
    std::string transcript;
    eventually(
        [&] {
          json row = newest_row();
          transcript = row.is_object() ? row.value("transcript", "") : "";
          return !transcript.empty();
        },
        std::chrono::seconds(15));
    return transcript;
  }

  json newest_row() {
    json reply = invoke_in_page(*session_, "transcription_list", {{"limit", 1}, {"offset", 0}});
    json rows = reply.value("ok", json());
    return rows.is_array() && !rows.empty() ? rows[0] : json();
  }

  fakes::FakeStreamingServer service_{kKey};
  std::unique_ptr<TargetApp> target_;
  std::unique_ptr<Typist> typist_;
};

TEST_F(StreamingE2E, held_hotkey_streams_the_audio_while_recording_and_pastes_the_final_text) {
  service_.set_script({{8000, "partial words", false}});
  service_.set_final_text("streamed over the socket");
  start();
  configure(/*realtime=*/false);
  bring_up_target();

  typist_->type("+ControlLeft +Space");
  bool streamed_while_held = audio_streamed(std::chrono::seconds(10));
  std::this_thread::sleep_for(kHold);
  size_t bytes_before_release =
      service_.streams().empty() ? 0 : service_.streams().back().audio_bytes;
  typist_->type("-Space -ControlLeft");
  ASSERT_TRUE(streamed_while_held) << "no audio reached the service while the key was held";
  EXPECT_GT(bytes_before_release, 8000u);

  EXPECT_TRUE(
      eventually([&] { return entry() == "streamed over the socket "; }, std::chrono::seconds(15)))
      << "entry holds: " << entry();

  auto streams = service_.streams();
  ASSERT_EQ(streams.size(), 1u);
  const auto& stream = streams[0];
  EXPECT_EQ(stream.service, "deepgram");
  EXPECT_EQ(stream.protocols, (std::vector<std::string>{"token", kKey}));
  EXPECT_EQ(stream.query.at("model"), "nova-3");
  EXPECT_EQ(stream.query.at("interim_results"), "true");
  EXPECT_EQ(stream.query.count("language"), 1u) << "the dictation language is sent whole";
  EXPECT_TRUE(stream.ended) << "the stop sends CloseStream";
  EXPECT_TRUE(stream.errors.empty()) << stream.errors.front();
  // The recording went out as 16-bit samples at the recorder's rate, as
  // long as the hold give or take the recorder's start.
  double seconds =
      static_cast<double>(stream.audio_bytes) / 2 / std::stoi(stream.query.at("sample_rate"));
  EXPECT_GE(seconds, std::chrono::duration<double>(kHold).count() - 0.3);

  json row;
  EXPECT_TRUE(eventually(
      [&] {
        row = newest_row();
        return row.is_object() && row.value("transcript", "") == "streamed over the socket";
      },
      std::chrono::seconds(15)))
      << row.dump();
  EXPECT_EQ(row.value("inferenceDevice", ""), "API • Deepgram (Streaming)");
}

// Hands-free: a tap starts the recording and a second tap stops it, so the
// target application has the keyboard while the user speaks.
TEST_F(StreamingE2E, real_time_output_inserts_a_finished_segment_while_still_recording) {
  service_.set_script({{16000, "first segment", true}});
  service_.set_final_text("and the rest");
  start();
  configure(/*realtime=*/true);
  bring_up_target();

  tap_hotkey();
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().activeRecordingMode === 'dictate'"));
  bool inserted_while_recording =
      eventually([&] { return entry() == "first segment"; }, std::chrono::seconds(12));
  std::string entry_while_recording = entry();
  auto streams = service_.streams();
  bool still_recording = !streams.empty() && !streams.back().ended;
  tap_hotkey();
  ASSERT_TRUE(inserted_while_recording) << "entry held while recording: " << entry_while_recording;
  EXPECT_TRUE(still_recording) << "the segment came only with the stop";

  EXPECT_TRUE(
      eventually([&] { return entry() == "first segment and the rest"; }, std::chrono::seconds(15)))
      << "entry holds: " << entry();
  EXPECT_EQ(final_transcript(), "first segment and the rest");
}

// While a held hotkey keeps the keyboard, the target application takes no
// text: the segment finished meanwhile goes in ahead of the last one once
// the key is up, and nothing is lost.
TEST_F(StreamingE2E,
       held_hotkey_real_time_output_inserts_the_segments_of_the_hold_once_the_key_is_up) {
  service_.set_script({{16000, "first segment", true}});
  service_.set_final_text("and the rest");
  start();
  configure(/*realtime=*/true);
  bring_up_target();

  typist_->type("+ControlLeft +Space");
  ASSERT_TRUE(audio_streamed(std::chrono::seconds(10)));
  std::this_thread::sleep_for(kHold);
  typist_->type("-Space -ControlLeft");

  EXPECT_TRUE(
      eventually([&] { return entry() == "first segment and the rest"; }, std::chrono::seconds(20)))
      << "entry holds: " << entry();
  EXPECT_EQ(final_transcript(), "first segment and the rest");
}

// Each service's socket, reached through the page's recording entry for
// tests: its handshake, its audio frames and its end of stream.
TEST_F(StreamingE2E, each_streaming_service_transcribes_a_recording_over_its_own_socket) {
  start();
  for (auto [provider, device] : {std::pair{"assemblyai", "API • AssemblyAI (Streaming)"},
                                  std::pair{"elevenlabs", "API • ElevenLabs (Streaming)"},
                                  std::pair{"deepgram", "API • Deepgram (Streaming)"}}) {
    SCOPED_TRACE(provider);
    fakes::FakeStreamingServer service(kKey);
    // The open segment's partial equals the final text: ElevenLabs is sent a
    // commit only when the stop leaves audio queued, and otherwise ends at
    // its time-out with the partial.
    service.set_script({{8000, "segment one", true}, {16000, "the end", false}});
    service.set_final_text("the end");
    auto reply = session_->execute_async(R"JS(
      const [provider, key, baseUrl, done] = arguments;
      (async () => {
        const stored = await window.__lorvoData.repositories.apiKeys.createApiKey(
          { id: provider, name: provider, provider, key, baseUrl });
        window.__lorvoStore.setState((d) => void (d.apiKeyById[stored.id] = stored));
        await window.__lorvoData.updatePreferences((p) => {
          p.transcriptionMode = "api";
          p.transcriptionApiKeyId = stored.id;
        });
        return window.__lorvoTranscription.recordAndTranscribe({ milliseconds: 1500 });
      })().then((r) => done({ ok: r }), (e) => done({ rejected: String(e) }));
    )JS",
                                         json::array({provider, kKey, service.base_url()}));
    ASSERT_TRUE(reply) << reply.error();
    const json& outcome = (*reply)["ok"]["outcome"];
    EXPECT_EQ(outcome["rawTranscript"], "segment one the end") << reply->dump();
    EXPECT_EQ(outcome["metadata"]["inferenceDevice"], device);
    EXPECT_EQ(outcome["warnings"], json::array());
    auto streams = service.streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].service, provider);
    if (std::string(provider) != "elevenlabs") {
      EXPECT_TRUE(streams[0].ended) << "the stop ends the stream";
    }
    EXPECT_GT(streams[0].audio_bytes, 16000u);
    EXPECT_TRUE(streams[0].errors.empty()) << streams[0].errors.front();
    EXPECT_EQ(service.refused_handshakes(), 0u);
  }
}

// A key the service refuses: the recording is not transcribed any other way
// and the outcome says the session was not established.
TEST_F(StreamingE2E, a_refused_key_reports_that_the_streaming_session_was_not_established) {
  start();
  auto reply = session_->execute_async(R"JS(
    const [baseUrl, done] = arguments;
    (async () => {
      const stored = await window.__lorvoData.repositories.apiKeys.createApiKey(
        { id: "bad", name: "bad", provider: "deepgram", key: "wrong-key", baseUrl });
      window.__lorvoStore.setState((d) => void (d.apiKeyById[stored.id] = stored));
      await window.__lorvoData.updatePreferences((p) => {
        p.transcriptionMode = "api";
        p.transcriptionApiKeyId = stored.id;
      });
      return window.__lorvoTranscription.recordAndTranscribe({ milliseconds: 500 });
    })().then((r) => done({ ok: r }), (e) => done({ rejected: String(e) }));
  )JS",
                                       json::array({service_.base_url()}));
  ASSERT_TRUE(reply) << reply.error();
  const json& outcome = (*reply)["ok"]["outcome"];
  EXPECT_TRUE(outcome["rawTranscript"].is_null()) << reply->dump();
  EXPECT_EQ(outcome["warnings"], json::array({"Deepgram streaming session was not established"}));
  EXPECT_EQ(service_.refused_handshakes(), 1u);
  EXPECT_TRUE(service_.streams().empty());
}

}  // namespace
}  // namespace lorvo::e2e
