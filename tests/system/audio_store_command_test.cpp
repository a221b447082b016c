// The raw-body audio upload through the dispatcher: its checks in order, then
// the stored file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "commands/command_table.h"
#include "framework/dispatcher.h"
#include "support/fake_app.h"
#include "system/audio_store.h"
#include "system/audio_store_data_home.h"
#include "system/last_recording.h"
#include "system/stt/upload_pcm16.h"

namespace lorvo::commands {
namespace {
namespace fs = std::filesystem;

// Writes each sample low byte first, the order a raw PCM16 body uses. The cast to uint16_t comes
// first so that the mask and shift work on the bit pattern of a negative sample: -32768 is 0x8000
// and becomes the bytes 00 80.
std::string pcm(std::initializer_list<int16_t> samples) {
  std::string body;
  for (int16_t s : samples) {
    body += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
    body += static_cast<char>(static_cast<uint16_t>(s) >> 8);
  }
  return body;
}

// One request, filled by position in the tests, so the field order must stay id, rate, body,
// recording. A nullopt header is left out of the call altogether. Trailing fields that a test
// omits keep their defaults, so {"t", "0"} still carries a valid two-sample body.
struct Upload {
  std::optional<std::string> id = "t1";
  std::optional<std::string> rate = "16000";
  std::optional<std::string> body = pcm({1, 2});  // none: a JSON payload
  std::optional<std::string> recording = std::nullopt;
};

// Runs the command through the real command table, so header lookup and error texts are those the
// window would get.
Result<json> upload(testing::FakeApp& app, const Upload& u) {
  Call call;
  call.name = "store_transcription_audio_pcm16";
  call.window_label = "main";
  if (u.id) call.headers["x-transcription-id"] = *u.id;
  if (u.rate) call.headers["x-sample-rate"] = *u.rate;
  if (u.recording) call.headers["x-recording-id"] = *u.recording;
  // A raw body and a JSON payload exclude each other, so the payload is dropped when a body is
  // set. With no body the call keeps its default payload, which leads to "Expected a raw PCM audio
  // body".
  if (u.body) {
    call.payload.reset();
    call.body = *u.body;
  }
  return testing::call_command(build_command_table(), app, std::move(call));
}

TEST(StoreTranscriptionAudio, checks_the_upload_in_order) {
  testing::DataHome home;
  testing::FakeApp app;
  struct Case {
    Upload upload;
    std::string error;
  };
  // The first row lacks both the id and the rate and must report the id, which fixes their order.
  // 4294967296 is 2^32, one more than an unsigned 32-bit rate can hold. A rate of 0 parses but has
  // its own message, and three bytes end in the middle of a second sample.
  const Case cases[] = {
      {{std::nullopt, std::nullopt}, "Missing x-transcription-id header"},
      {{std::string("t\x80"), "16000"}, "Missing x-transcription-id header"},
      {{"t", std::nullopt}, "Missing or invalid x-sample-rate header"},
      {{"t", "-1"}, "Missing or invalid x-sample-rate header"},
      {{"t", " 16000"}, "Missing or invalid x-sample-rate header"},
      {{"t", "16000.0"}, "Missing or invalid x-sample-rate header"},
      {{"t", "4294967296"}, "Missing or invalid x-sample-rate header"},
      {{"t", "+"}, "Missing or invalid x-sample-rate header"},
      {{"t", ""}, "Missing or invalid x-sample-rate header"},
      {{"t", "0"}, "Audio sample rate must be greater than zero"},
      {{"t", "16000", std::nullopt}, "Expected a raw PCM audio body"},
      {{"t", "16000", std::string("\x01\x02\x03", 3)},
       "PCM payload length must be a positive multiple of 2"},
      {{"t", "16000", std::string()}, "PCM payload length must be a positive multiple of 2"},
  };
  for (const auto& c : cases) {
    auto r = upload(app, c.upload);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // Most rows use the id "t", so a refusal that came after the write would show up as this file.
  EXPECT_FALSE(fs::exists(home / "com.lorvo.desktop" / "transcription-audio" / "t.wav"));
}

TEST(StoreTranscriptionAudio, stores_the_samples_and_replies_the_snapshot) {
  testing::DataHome home;
  testing::FakeApp app;
  // A leading plus sign is accepted in the rate. One sample at 48000 Hz lasts about 0.02 ms, which
  // is reported as 0. The dot, slash and space are dropped from the id, so the name carries a
  // digest.
  auto one = upload(app, {"a.b/c d", "+48000", pcm({-32768})});
  ASSERT_TRUE(one) << one.error();
  fs::path file = home / "com.lorvo.desktop" / "transcription-audio" / "abcd.5da2715581480a4a.wav";
  EXPECT_EQ(one->dump(), json({{"filePath", file.string()}, {"durationMs", 0}}).dump());

  auto empty_id = upload(app, {"", "16000", pcm({0})});
  ASSERT_TRUE(empty_id) << empty_id.error();
  EXPECT_EQ((*empty_id)["filePath"], (home / "com.lorvo.desktop" / "transcription-audio" /
                                      "transcription.e3b0c44298fc1c14.wav")
                                         .string());

  // Every 16-bit value is stored unchanged, except -32768, which becomes -32767.
  std::string body;
  // The counter is an int because an int16_t could never exceed 32767 and the loop would not end.
  for (int v = -32768; v <= 32767; ++v) body += pcm({static_cast<int16_t>(v)});
  auto all = upload(app, {"all\tvalues", "16000", body});
  ASSERT_TRUE(all) << all.error();
  // 65536 samples at 16000 Hz last 4.096 seconds.
  EXPECT_EQ((*all)["durationMs"], 4096);
  SF_INFO info{};
  SNDFILE* f = sf_open((*all)["filePath"].get<std::string>().c_str(), SFM_READ, &info);
  ASSERT_TRUE(f);
  std::vector<short> stored(65536);
  ASSERT_EQ(sf_read_short(f, stored.data(), 65536), 65536);
  sf_close(f);
  EXPECT_EQ(stored[0], -32767);
  // Index i holds the value i - 32768, so index 1 is -32767. Index 0 is checked apart because its
  // -32768 is stored as -32767 too.
  for (int i = 1; i < 65536; ++i) ASSERT_EQ(stored[i], i - 32768);
}

// Reads a stored file back and checks its 16 kHz rate on the way. An unreadable file gives an
// empty vector, so the caller's comparison fails instead of crashing. The result is cut to the
// count really read; items equal frames here only because the file is mono.
std::vector<short> stored_samples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<short> out(static_cast<size_t>(info.frames));
  out.resize(static_cast<size_t>(sf_read_short(f, out.data(), info.frames)));
  EXPECT_EQ(info.samplerate, 16000);
  sf_close(f);
  return out;
}

// The page may name the recording the native side still holds instead of
// sending it: it is stored at 16 kHz as the upload reduces it; a recording
// not held, a bad id or a body beside the name are refused and write nothing.
TEST(StoreTranscriptionAudio, stores_a_named_recording_from_the_samples_still_held) {
  testing::DataHome home;
  testing::FakeApp app;
  // 4800 samples at 48000 Hz are the 100 ms expected in the reply below.
  std::vector<float> samples(4800);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
  // The recording must be held before any upload names it; 12 is the id that the x-recording-id
  // headers refer to.
  system::keep_last_recording({12, 48000, samples});
  const fs::path folder = home / "com.lorvo.desktop" / "transcription-audio";

  // No row sends a rate, because the held recording brings its own. "11" is well formed but is not
  // the held 12, while "twelve" and "0" are not valid ids at all. The last row names a held
  // recording and still fails, so the transcription id is needed on this path too.
  const std::pair<Upload, std::string> refused[] = {
      {{"n1", std::nullopt, std::string(), "11"}, "Recording 11 is no longer held"},
      {{"n1", std::nullopt, std::string(), "twelve"}, "Invalid x-recording-id header"},
      {{"n1", std::nullopt, std::string(), "0"}, "Invalid x-recording-id header"},
      {{"n1", std::nullopt, pcm({1}), "12"}, "A named recording takes no audio body"},
      {{std::nullopt, std::nullopt, std::string(), "12"}, "Missing x-transcription-id header"},
  };
  for (const auto& [u, error] : refused) {
    auto r = upload(app, u);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_FALSE(fs::exists(folder / "n1.wav"));

  auto stored = upload(app, {"n1", std::nullopt, std::string(), "12"});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->dump(),
            json({{"filePath", (folder / "n1.wav").string()}, {"durationMs", 100}}).dump());
  // Both sides go through the same reduction from 48 kHz, so the file must match it sample for
  // sample, not just roughly.
  auto expected = system::stt::upload_pcm16(samples, 48000);
  auto written = stored_samples((folder / "n1.wav").string());
  EXPECT_EQ(std::vector<short>(expected.begin(), expected.end()), written);
  // Still held: the row of a slow transcript is written before its last uploads.
  EXPECT_TRUE(upload(app, {"n2", std::nullopt, std::string(), "12"}));
}

}  // namespace
}  // namespace lorvo::commands
