// The raw-body audio upload through the dispatcher: its checks in order, then
// the stored file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include "commands/command_table.h"
#include "framework/dispatcher.h"
#include "support/fake_app.h"
#include "system/audio_store.h"
#include "system/audio_store_data_home.h"

namespace lorvo::commands {
namespace {
namespace fs = std::filesystem;

std::string pcm(std::initializer_list<int16_t> samples) {
  std::string body;
  for (int16_t s : samples) {
    body += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
    body += static_cast<char>(static_cast<uint16_t>(s) >> 8);
  }
  return body;
}

struct Upload {
  std::optional<std::string> id = "t1";
  std::optional<std::string> rate = "16000";
  std::optional<std::string> body = pcm({1, 2});  // none: a JSON payload
};

Result<json> upload(testing::FakeApp& app, const Upload& u) {
  Call call;
  call.name = "store_transcription_audio_pcm16";
  call.window_label = "main";
  if (u.id) call.headers["x-transcription-id"] = *u.id;
  if (u.rate) call.headers["x-sample-rate"] = *u.rate;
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
  EXPECT_FALSE(fs::exists(home / "com.lorvo.desktop" / "transcription-audio" / "t.wav"));
}

TEST(StoreTranscriptionAudio, stores_the_samples_and_replies_the_snapshot) {
  testing::DataHome home;
  testing::FakeApp app;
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
  for (int v = -32768; v <= 32767; ++v) body += pcm({static_cast<int16_t>(v)});
  auto all = upload(app, {"all\tvalues", "16000", body});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ((*all)["durationMs"], 4096);
  SF_INFO info{};
  SNDFILE* f = sf_open((*all)["filePath"].get<std::string>().c_str(), SFM_READ, &info);
  ASSERT_TRUE(f);
  std::vector<short> stored(65536);
  ASSERT_EQ(sf_read_short(f, stored.data(), 65536), 65536);
  sf_close(f);
  EXPECT_EQ(stored[0], -32767);
  for (int i = 1; i < 65536; ++i) ASSERT_EQ(stored[i], i - 32768);
}

}  // namespace
}  // namespace lorvo::commands
