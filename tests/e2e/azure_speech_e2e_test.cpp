// Azure speech in the real application, against the loopback fake of the
// service's speech websocket at the key's base: the batch path recognises
// a whole recording once with the transcription prompt as its phrase list,
// a recording streams to the continuous recogniser while the user speaks,
// a refused key ends in a failure the user is told about, and the speech
// library stays out of the bundle the page loads at start.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "fakes/fake_streaming_server.h"
#include "support/wait_until.h"

namespace lorvo::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "azure-speech-key-0123";
constexpr const char* kSingleShot = "/speech/recognition/interactive/cognitiveservices/v1";
constexpr const char* kContinuous = "/speech/recognition/conversation/cognitiveservices/v1";

// The prompt cut as the recogniser's phrase list is: at runs of blanks and commas.
std::vector<std::string> phrases_of(const std::string& prompt) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : prompt) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!piece.empty()) out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(piece);
  return out;
}

// Samples exact in 32-bit floats whose mean over any run of equal values is
// the value itself, so 16 kHz audio made from them is known sample by sample.
float sample_at(size_t i) {
  return static_cast<float>(static_cast<int>(i % 1000) - 500) / 1024.0f;
}

std::string pcm16_of(const std::vector<float>& samples) {
  std::string out;
  for (float s : samples) {
    double x = s < -1 ? -1 : s > 1 ? 1 : s;
    auto v = static_cast<int16_t>(x < 0 ? x * 32768 : x * 32767);
    out += static_cast<char>(static_cast<uint16_t>(v) & 0xff);
    out += static_cast<char>(static_cast<uint16_t>(v) >> 8);
  }
  return out;
}

class AzureSpeechE2E : public AppE2ETest {
 protected:
  void start() {
    start_app(home_.environment(),
              "window.__lorvoStore && window.__lorvoTranscription && "
              "window.__lorvoStore.getState().initialized");
  }

  // An Azure key (with a region, as the picker lists it) on the fake,
  // selected for transcription, and one dictionary term.
  void use_azure_key(const std::string& key, const std::string& base_url,
                     const std::string& id = "az") {
    auto done = run_in_page(*session_, R"JS(
      const [key, baseUrl, id] = arguments;
      const data = window.__lorvoData;
      const stored = await data.repositories.apiKeys.createApiKey(
        { id, name: "Azure", provider: "azure", key, baseUrl, azureRegion: "westeurope" });
      const term = window.__lorvoStore.getState().termById["term-k8s"] ??
        await data.repositories.terms.createTerm({
          id: "term-k8s", createdAt: "2024-01-01T00:00:00.000Z",
          sourceValue: "Kubernetes cluster", destinationValue: "", isReplacement: false });
      window.__lorvoStore.setState((d) => {
        d.apiKeyById[stored.id] = stored;
        d.termById[term.id] = term;
        if (!d.dictionary.termIds.includes(term.id)) d.dictionary.termIds.unshift(term.id);
      });
      await data.updatePreferences((p) => {
        p.transcriptionMode = "api";
        p.transcriptionApiKeyId = stored.id;
      });
      return window.__lorvoStore.getState().settings.aiTranscription.selectedApiKeyId;
    )JS",
                            json::array({key, base_url, id}));
    ASSERT_EQ(done.value("ok", json()), id) << done.dump();
  }

  json newest_row() {
    json reply = invoke_in_page(*session_, "transcription_list", {{"limit", 1}, {"offset", 0}});
    json rows = reply.value("ok", json());
    return rows.is_array() && !rows.empty() ? rows[0] : json();
  }
};

// One recognition per recording at each recorder rate: the recording,
// resampled to 16 kHz, reaches the service byte for byte behind its RIFF
// header, with the prompt's pieces as the phrase list.
TEST_F(AzureSpeechE2E, batch_recognises_the_recording_once_with_the_prompt_as_its_phrase_list) {
  start();
  for (int rate : {16000, 48000}) {
    SCOPED_TRACE(rate);
    fakes::FakeStreamingServer service(kKey);
    service.set_final_text("batch words");
    use_azure_key(kKey, service.base_url(), "az-" + std::to_string(rate));
    if (HasFatalFailure()) return;

    // 1.3 s: more than the library sends before it paces the audio.
    const size_t count = static_cast<size_t>(rate) * 13 / 10;
    const size_t step = static_cast<size_t>(rate / 16000);
    std::vector<float> samples(count), expected;
    for (size_t i = 0; i < count; ++i) samples[i] = sample_at(i / step);
    for (size_t i = 0; i < count / step; ++i) expected.push_back(sample_at(i));

    auto reply = run_in_page(*session_, R"JS(
      const [samples, sampleRate] = arguments;
      return window.__lorvoTranscription.transcribeSamples({ samples, sampleRate });
    )JS",
                             json::array({samples, rate}));
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["rawTranscript"], "batch words");
    EXPECT_EQ(reply["ok"]["metadata"]["inferenceDevice"], "API • Azure");
    const std::string prompt = reply["ok"]["metadata"].value("transcriptionPrompt", "");
    EXPECT_NE(prompt.find("Kubernetes cluster"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("Lorvo"), std::string::npos) << prompt;

    auto streams = service.streams();
    ASSERT_EQ(streams.size(), 1u);
    const auto& stream = streams[0];
    EXPECT_EQ(stream.service, "azure");
    EXPECT_EQ(stream.path, kSingleShot);
    EXPECT_EQ(stream.query.at("Ocp-Apim-Subscription-Key"), kKey);
    EXPECT_EQ(stream.query.at("language"), "en-US");
    EXPECT_TRUE(stream.context_seen);
    EXPECT_EQ(stream.phrases, phrases_of(prompt));
    EXPECT_EQ(stream.wav_rate, 16000u);
    EXPECT_EQ(stream.wav_bits, 16u);
    EXPECT_EQ(stream.wav_channels, 1u);
    EXPECT_TRUE(stream.pcm == pcm16_of(expected))
        << "received " << stream.pcm.size() << " PCM bytes, sent " << expected.size() * 2;
    EXPECT_TRUE(stream.ended) << "the end of audio never came";
    EXPECT_TRUE(stream.errors.empty()) << stream.errors.front();
    EXPECT_EQ(service.refused_handshakes(), 0u);
  }
}

// Seven seconds from the real recorder: the audio goes out while the user
// speaks, the phrase recognised then and the one the end of audio brings
// are both in the text, in order, and the stop does not wait for the
// finalize's time limit.
TEST_F(AzureSpeechE2E, a_recording_streams_while_recording_and_returns_its_phrases_in_order) {
  fakes::FakeStreamingServer service(kKey);
  // 3 s of 16 kHz audio (1 s at 48 kHz): well inside the recording.
  service.set_script({{48000, "first words", false}, {96000, "first phrase.", true}});
  service.set_final_text("second phrase.");
  start();
  use_azure_key(kKey, service.base_url());
  if (HasFatalFailure()) return;

  auto reply = run_in_page(*session_, R"JS(
    return window.__lorvoTranscription.recordAndTranscribe({ milliseconds: 7000 });
  )JS");
  const auto returned = Clock::now();
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const json& outcome = reply["ok"]["outcome"];
  EXPECT_EQ(outcome["rawTranscript"], "first phrase. second phrase.") << reply.dump();
  EXPECT_EQ(outcome["metadata"]["inferenceDevice"], "API • Azure (Streaming)");
  EXPECT_EQ(outcome["warnings"], json::array());
  EXPECT_LT(outcome["metadata"].value("transcriptionDurationMs", 99999), 2000) << outcome.dump();

  auto streams = service.streams();
  ASSERT_EQ(streams.size(), 1u);
  const auto& stream = streams[0];
  EXPECT_EQ(stream.path, kContinuous);
  EXPECT_EQ(stream.wav_rate, reply["ok"]["sampleRate"].get<unsigned>());
  EXPECT_EQ(stream.wav_channels, 1u);
  EXPECT_TRUE(stream.context_seen);
  EXPECT_FALSE(stream.phrases.empty());
  EXPECT_TRUE(stream.ended);
  EXPECT_TRUE(stream.errors.empty()) << stream.errors.front();
  // Most of the recording went out as 16-bit mono at the recorder's rate,
  // and it started flowing seconds before the stop.
  double seconds = static_cast<double>(stream.audio_bytes) / 2 / stream.wav_rate;
  EXPECT_GE(seconds, 5.0);
  ASSERT_TRUE(stream.first_audio.has_value());
  EXPECT_GT(returned - *stream.first_audio, std::chrono::seconds(5));
}

// A key the service refuses: the page sees only a failed connection, yet
// the dictation ends in the failure's text on its history row, and a batch
// recognition fails with it too.
TEST_F(AzureSpeechE2E, a_refused_key_fails_with_the_reason_instead_of_an_empty_success) {
  fakes::FakeStreamingServer service(kKey);
  start();
  use_azure_key("not-the-key", service.base_url());
  if (HasFatalFailure()) return;

  ASSERT_TRUE(click_pill_dictate(*session_));
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().overlayPhase === 'recording'"))
      << "the dictation never started";
  ASSERT_TRUE(lorvo::testing::wait_until([&] { return service.refused_handshakes() > 0; },
                                         std::chrono::seconds(20)))
      << "the recogniser never tried the key";
  // Stopped as a user stops who said something: the key may be refused
  // before the pill takes a second click (it drops one that follows the
  // first within a tenth of a second).
  ASSERT_TRUE(lorvo::testing::wait_until(
      [&] {
        const json held = invoke_in_page(*session_, "read_recording").value("ok", json());
        const size_t rate = held.is_object() ? held.value("sampleRate", size_t{0}) : 0;
        const json samples = rate > 0 ? held.value("samples", json::object()) : json::object();
        return rate > 0 && samples.is_object() && samples.value("length", size_t{0}) >= rate / 2;
      },
      std::chrono::seconds(20)))
      << "the recording never held half a second of sound";
  ASSERT_TRUE(click_pill_dictate(*session_));

  json row;
  ASSERT_TRUE(lorvo::testing::wait_until(
      [&] {
        row = newest_row();
        return row.is_object() && row.contains("warnings") && row["warnings"].is_array() &&
               !row["warnings"].empty();
      },
      std::chrono::seconds(20)))
      << row.dump();
  const std::string warning = row["warnings"][0].get<std::string>();
  EXPECT_EQ(warning.rfind("Azure recognition failed: ", 0), 0u) << row.dump();
  EXPECT_EQ(row.value("rawTranscript", "?"), "") << row.dump();
  EXPECT_TRUE(service.streams().empty());

  auto batch = run_in_page(*session_, R"JS(
    return window.__lorvoTranscription.transcribeSamples({ samples: new Array(1600).fill(0.1), sampleRate: 16000 });
  )JS");
  EXPECT_EQ(batch.value("rejected", "").find("Azure recognition failed: "), 0u) << batch.dump();
}

// The page's start loads its entry script and the chunks it preloads; none
// of them holds the speech library, which comes in a chunk of its own once
// an Azure key is used, and then recognises.
TEST_F(AzureSpeechE2E, the_speech_library_is_not_in_the_bundle_the_page_starts_with) {
  start();
  auto loaded = run_in_page(*session_, R"JS(
    const urls = [...document.querySelectorAll("script[src], link[rel=modulepreload]")]
      .map((element) => element.src || element.href);
    const texts = await Promise.all(urls.map((url) => fetch(url).then((reply) => reply.text())));
    const bytes = texts.reduce((sum, text) => sum + text.length, 0);
    // The library's own turn protocol names.
    const withLibrary = urls.filter((url, i) => texts[i].includes("speech.startdetected"));
    return { urls, bytes, withLibrary };
  )JS");
  ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
  EXPECT_FALSE(loaded["ok"]["urls"].empty()) << loaded.dump();
  EXPECT_GT(loaded["ok"]["bytes"].get<size_t>(), 100000u) << "the start's scripts were not read";
  EXPECT_EQ(loaded["ok"]["withLibrary"], json::array()) << loaded.dump();

  fakes::FakeStreamingServer service(kKey);
  service.set_final_text("loaded");
  use_azure_key(kKey, service.base_url());
  if (HasFatalFailure()) return;
  auto reply = run_in_page(*session_, R"JS(
    return window.__lorvoTranscription.transcribeSamples({ samples: new Array(1600).fill(0.1), sampleRate: 16000 });
  )JS");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  EXPECT_EQ(reply["ok"]["rawTranscript"], "loaded");
}

}  // namespace
}  // namespace lorvo::e2e
