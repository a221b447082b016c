// Stored transcription audio on real files: the WAV written from an upload,
// the samples read back from the formats that can be met, and deletion that
// never leaves the managed folder.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <set>

#include "db/test_db.h"
#include "system/audio_store.h"
#include "system/audio_store_data_home.h"

namespace lorvo::system::audio_store {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

// Each byte goes through uint8_t so that values from 0x80 up are not sign-extended into the higher
// bits. The top byte is widened to uint32_t before its shift, since shifting it by 24 as an int
// could reach the sign bit.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8) |
         (static_cast<uint8_t>(b[at + 2]) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

// A WAV file in any of libsndfile's encodings, for the reader.
template <class T>
fs::path write_wav(const fs::path& path, int format, int channels, int rate,
                   const std::vector<T>& items) {
  // For writing, libsndfile takes the rate, channel count and format from this struct, so they are
  // set before the open.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error(sf_strerror(nullptr));
  // The item type picks the write call, and libsndfile converts to the file's encoding. Items are
  // interleaved, so their count is frames times channels.
  if constexpr (std::is_same_v<T, short>)
    sf_write_short(f, items.data(), static_cast<sf_count_t>(items.size()));
  else
    sf_write_float(f, items.data(), static_cast<sf_count_t>(items.size()));
  sf_close(f);
  return path;
}

// Builds the 44-byte PCM header by hand so that a test can declare a data size that is not a whole
// number of frames.
std::string header_44(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_bytes) {
  std::string h = "RIFF";
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The RIFF size leaves out its own first 8 bytes. The 36 are "WAVE" (4), the fmt chunk (8 + 16)
  // and the data chunk's header (8).
  put32(36 + data_bytes);
  h += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  put32(rate * channels * bits / 8);
  put16(static_cast<uint16_t>(channels * bits / 8));
  put16(bits);
  h += "data";
  put32(data_bytes);
  return h;
}

TEST(AudioStore, names_keep_clean_ids_and_mark_changed_ones_with_a_digest) {
  // Known answers: the digest is the first 8 bytes of SHA-256 of the id.
  const std::pair<std::string, std::string> cases[] = {
      {"Ab_9-x", "Ab_9-x"},
      {"a/b", "ab.c14cddc033f64b9d"},
      {"a.b/c d", "abcd.5da2715581480a4a"},
      {"", "transcription.e3b0c44298fc1c14"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(sanitize_id(id), name) << id;
  // Comparing one character beyond the limit shows that the dot before the digest follows the cut
  // directly.
  EXPECT_EQ(sanitize_id(std::string(200, 'x')).substr(0, kMaxReadableIdChars + 1),
            std::string(kMaxReadableIdChars, 'x') + ".")
      << "a long id is cut and marked";
}

// The ids are picked to clash if marking were weaker. "ab.c14cddc033f64b9d" is exactly the name
// given to "a/b"; its dot is not a kept character, so it is marked in turn and gets a different
// name. The runs of x differ only in length, so once they are cut only the digest can tell them
// apart.
TEST(AudioStore, different_ids_never_share_a_file_name) {
  const std::vector<std::string> ids = {
      "ab",
      "a/b",
      "a.b",
      "ab.c14cddc033f64b9d",
      "",
      "transcription",
      "../..",
      "\u00e9t\u00e9-1",
      "t-1",
      "id\twith\ttabs",
      "idwithtabs",
      std::string(64, 'x'),
      std::string(65, 'x'),
      std::string(66, 'x'),
  };
  std::set<std::string> names;
  for (const auto& id : ids) {
    std::string name = sanitize_id(id);
    EXPECT_TRUE(names.insert(name).second) << "two ids share " << name;
    // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
    for (char c : name)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')
          << name;
  }
}

// The two recordings have different lengths, so the counts read back show that neither file has
// replaced the other.
TEST(AudioStore, ids_that_used_to_collide_keep_both_recordings) {
  TempDir dir;
  auto first = save_transcription_audio_in(dir.path(), "a/b", std::vector<float>{0.5f}, 16000);
  auto second =
      save_transcription_audio_in(dir.path(), "ab", std::vector<float>{-0.5f, 0.1f}, 16000);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->file_path, second->file_path);
  auto one = load_audio_samples(first->file_path);
  auto two = load_audio_samples(second->file_path);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->samples.size(), 1u);
  EXPECT_EQ(two->samples.size(), 2u);
}

// Checks the header field by field against one second of mono audio at 16 kHz, which makes 16000
// samples of 2 bytes after the 44-byte header.
TEST(AudioStore, writes_a_canonical_private_wav_and_its_duration) {
  TempDir dir;
  std::vector<float> second(16000, 0.25f);
  auto saved = save_transcription_audio_in(dir.path(), "clip-1_a", second, 16000);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->file_path, (dir / "clip-1_a.wav").string());
  EXPECT_EQ(saved->duration_ms, 1000);
  std::string bytes = testing::read_bytes(dir / "clip-1_a.wav");
  ASSERT_EQ(bytes.size(), 44u + 2 * 16000);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The file has 32044 bytes and the RIFF size leaves out the first 8, giving 32036.
  EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(bytes, 16), 16u);
  EXPECT_EQ(le16(bytes, 20), 1) << "PCM";
  EXPECT_EQ(le16(bytes, 22), 1) << "mono";
  EXPECT_EQ(le32(bytes, 24), 16000u);
  // Bytes per second: 16000 frames of 2 bytes. The data size below is the same number only because
  // the clip lasts exactly one second.
  EXPECT_EQ(le32(bytes, 28), 32000u);
  EXPECT_EQ(le16(bytes, 32), 2);
  EXPECT_EQ(le16(bytes, 34), 16);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le32(bytes, 40), 32000u);
  // Only the owner may read or write a recording.
  EXPECT_EQ(testing::file_mode(dir / "clip-1_a.wav"), 0600u);

  // One sample at 48000 Hz is about 0.02 ms and gives 0, while 1.5 ms gives 2, so durations are
  // rounded and not cut off.
  auto tiny = save_transcription_audio_in(dir.path(), "tiny", std::vector<float>{0.1f}, 48000);
  EXPECT_EQ(tiny->duration_ms, 0);
  auto rounded =
      save_transcription_audio_in(dir.path(), "r", std::vector<float>(3, 0.f), 2000);  // 1.5 ms
  EXPECT_EQ(rounded->duration_ms, 2);
}

// The scale is 32767 on both sides, so -1.0 gives -32767 and -32768 is not produced. Halves round
// away from zero: 0.5 * 32767 = 16383.5 becomes 16384, and -0.5 becomes -16384. Values beyond the
// range clamp, infinity included. NaN needs a case of its own, since converting it to an integer
// is undefined.
TEST(AudioStore, scales_clamps_and_rounds_each_sample) {
  const std::pair<float, int16_t> cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16384},
      {-0.5f, -16384},
      {0.0f, 0},
      {2.0f, 32767},
      {-3.0f, -32767},
      {-32768.0f / 32767.0f, -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_pcm16(in), out) << in;
  // Every 16-bit value but -32768 survives the trip through the upload form.
  for (int v = -32767; v <= 32767; ++v) ASSERT_EQ(to_pcm16(static_cast<float>(v) / 32767.0f), v);
}

// Refusals must come before the existing file is touched: the bytes read after both failed saves
// have to equal those read before them.
TEST(AudioStore, refuses_empty_audio_and_a_zero_rate_and_keeps_the_earlier_file) {
  TempDir dir;
  ASSERT_TRUE(save_transcription_audio_in(dir.path(), "t", std::vector<float>(10, 0.5f), 8000));
  std::string before = testing::read_bytes(dir / "t.wav");
  auto empty = save_transcription_audio_in(dir.path(), "t", {}, 16000);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, IoError::Kind::kInvalidInput);
  EXPECT_EQ(empty.error().message, "Cannot persist empty audio buffer");
  auto zero = save_transcription_audio_in(dir.path(), "t", std::vector<float>{0.1f}, 0);
  EXPECT_EQ(zero.error().message, "Audio sample rate must be greater than zero");
  EXPECT_TRUE(testing::read_bytes(dir / "t.wav") == before);
  // A later write of the same name replaces the file whole.
  ASSERT_TRUE(save_transcription_audio_in(dir.path(), "t", std::vector<float>(4, -0.5f), 8000));
  // The first save held 10 samples and this one holds 4, so the file must shrink to 8 data bytes
  // with nothing left of the longer one.
  EXPECT_EQ(fs::file_size(dir / "t.wav"), 44u + 8);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file left";
}

TEST(AudioStore, reads_back_what_it_wrote) {
  TempDir dir;
  std::vector<float> samples = {0.0f, 0.5f, -1.0f, 1.0f, 12345.0f / 32767.0f};
  auto saved = save_transcription_audio_in(dir.path(), "t", samples, 22050);
  auto loaded = load_audio_samples(saved->file_path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->sample_rate, 22050u);
  ASSERT_EQ(loaded->samples.size(), samples.size());
  // The comparison is with the quantised value, not the input: 0.5 is stored as 16384 and comes
  // back as about 0.500015. Reading must divide by the same 32767 that writing multiplies by.
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_NEAR(loaded->samples[i], static_cast<float>(to_pcm16(samples[i])) / 32767.0f, 1e-7) << i;
}

// Stereo frames are averaged into one sample: 32767 and 0 give 0.5, and 100 and 300 give 200 /
// 32767.
TEST(AudioStore, mixes_channels_and_keeps_float_samples_unclamped) {
  TempDir dir;
  auto stereo = write_wav<short>(dir / "s.wav", SF_FORMAT_PCM_16, 2, 16000,
                                 {32767, 0, -32767, -32767, 100, 300});
  auto s = load_audio_samples(stereo);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->samples.size(), 3u);
  EXPECT_FLOAT_EQ(s->samples[0], 0.5f);
  EXPECT_FLOAT_EQ(s->samples[1], -1.0f);
  EXPECT_FLOAT_EQ(s->samples[2], 200.0f / 32767.0f);

  const float inf = std::numeric_limits<float>::infinity(),
              nan = std::numeric_limits<float>::quiet_NaN();
  // Non-finite samples are left out, so four items come back as two. 1.5 is kept as it is, because
  // clamping belongs to writing.
  auto mono_float =
      write_wav<float>(dir / "f.wav", SF_FORMAT_FLOAT, 1, 8000, {1.5f, nan, -0.25f, inf});
  auto f = load_audio_samples(mono_float);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->samples, (std::vector<float>{1.5f, -0.25f}));

  // Only the finite channels of a frame count. Frame 0 (0.5, NaN) gives 0.5 and not 0.25, frame 1
  // (NaN, infinity) has nothing left and is dropped, and frame 2 (0.2, 0.4) gives 0.3.
  auto stereo_float =
      write_wav<float>(dir / "sf.wav", SF_FORMAT_FLOAT, 2, 8000, {0.5f, nan, nan, inf, 0.2f, 0.4f});
  auto sf = load_audio_samples(stereo_float);
  ASSERT_TRUE(sf) << sf.error().message;
  ASSERT_EQ(sf->samples.size(), 2u);
  EXPECT_FLOAT_EQ(sf->samples[0], 0.5f);
  EXPECT_FLOAT_EQ(sf->samples[1], 0.3f);
}

TEST(AudioStore, reports_files_it_cannot_use) {
  TempDir dir;
  struct Case {
    fs::path file;
    std::string message;
  };
  // A stereo 16-bit frame takes 4 bytes, but the data holds 2: one whole sample whose partner is
  // absent.
  testing::write_bytes(dir / "truncated.wav",
                       header_44(2, 16000, 16, 2) + std::string("\x10\x00", 2));
  // Three bytes are one whole 16-bit sample and half of the next, which is reported differently
  // from a frame that lacks a channel.
  testing::write_bytes(dir / "half-sample.wav",
                       header_44(1, 16000, 16, 3) + std::string("\x10\x00\x01", 3));
  testing::write_bytes(dir / "no-data.wav", header_44(1, 16000, 16, 0));
  testing::write_bytes(dir / "not-wav.wav", "definitely not audio");
  const Case cases[] = {
      {write_wav<short>(dir / "u8.wav", SF_FORMAT_PCM_U8, 1, 8000, {1, 2}),
       "Unsupported PCM bit depth: 8"},
      {write_wav<short>(dir / "p24.wav", SF_FORMAT_PCM_24, 1, 8000, {1, 2}),
       "Unsupported PCM bit depth: 24"},
      {dir / "truncated.wav", "Audio frame truncated"},
      {dir / "half-sample.wav", "the audio data ends inside a sample"},
      {dir / "no-data.wav", "Audio file did not contain usable samples"},
      {write_wav<float>(dir / "all-nan.wav", SF_FORMAT_FLOAT, 1, 8000,
                        {std::numeric_limits<float>::quiet_NaN()}),
       "Audio file did not contain usable samples"},
  };
  // Every file in the table is recognisable WAV with unusable contents, so all of them share the
  // kind kInvalidData.
  for (const auto& c : cases) {
    auto r = load_audio_samples(c.file);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().message, c.message) << c.file;
    EXPECT_EQ(r.error().kind, IoError::Kind::kInvalidData) << c.file;
  }
  // A file that is not audio at all gets the kind kOther, which keeps it apart from a WAV with
  // unusable contents.
  auto garbage = load_audio_samples(dir / "not-wav.wav");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, IoError::Kind::kOther);
  EXPECT_FALSE(garbage.error().message.empty());
  EXPECT_FALSE(load_audio_samples(dir / "missing.wav"));
}

TEST(AudioStore, deletes_only_inside_the_managed_folder) {
  TempDir root;
  fs::path dir = root / "transcription-audio";
  fs::create_directories(dir);
  fs::create_directories(root / "outside");
  testing::write_bytes(dir / "mine.wav", "x");
  testing::write_bytes(root / "outside" / "victim.wav", "x");
  // A path through this link starts with the managed folder but leads outside it, so comparing
  // path text alone would let it pass.
  fs::create_directory_symlink(root / "outside", dir / "link");
  struct Case {
    fs::path path;
    bool allowed;
  };
  // The rows run in order on the same files. The first deletes mine.wav, so the third finds it
  // already gone and still succeeds: a missing file inside the folder counts as deleted. The
  // folder itself and a relative path are refused as well.
  const Case cases[] = {
      {dir / "mine.wav", true},
      {dir / "already-gone.wav", true},
      {dir / "." / "mine.wav", true},
      {root / "outside" / "victim.wav", false},
      {dir / ".." / "outside" / "victim.wav", false},
      {dir / "link" / "victim.wav", false},
      {dir, false},
      {"relative.wav", false},
  };
  for (const auto& c : cases) {
    auto r = delete_audio_file_in(dir, c.path);
    EXPECT_EQ(r.has_value(), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_EQ(r.error().message, "Refusing to delete audio outside of managed directory")
          << c.path;
      EXPECT_EQ(r.error().kind, IoError::Kind::kPermissionDenied);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "mine.wav"));
  // The file outside was aimed at directly, through ".." and through the link, and must have
  // outlived all three.
  EXPECT_TRUE(fs::exists(root / "outside" / "victim.wav"));
  EXPECT_TRUE(fs::is_directory(dir));
}

// The managed folder comes from the data directory; the deletion of a list
// of records' files goes on past a refused one.
TEST(AudioStore, deleting_entries_logs_each_failure_and_returns_every_id) {
  // Must come before audio_dir(), which would otherwise resolve to the user's own data directory.
  testing::DataHome home;
  auto dir = audio_dir();
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, home / "com.lorvo.desktop" / "transcription-audio");
  EXPECT_EQ(testing::file_mode(*dir), 0700u);
  auto saved = save_transcription_audio("t-1", std::vector<float>{0.1f}, 16000);
  ASSERT_TRUE(saved);
  testing::write_bytes(home / "elsewhere.wav", "keep");
  testing::LogCapture log("desktop_lib::commands");
  // The refused entry stands first, so the removal of the second file shows that the loop went on
  // past the failure.
  auto ids =
      delete_audio_entries({{"t-0", (home / "elsewhere.wav").string()}, {"t-1", saved->file_path}});
  // Both ids come back, including t-0 whose file was kept, so a returned id does not prove that
  // its file is gone.
  EXPECT_EQ(ids, (std::vector<std::string>{"t-0", "t-1"}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Failed to delete audio file for transcription t-0: Refusing to "
                                "delete audio outside of managed directory"}));
  EXPECT_FALSE(fs::exists(saved->file_path));
  EXPECT_TRUE(fs::exists(home / "elsewhere.wav"));
}

}  // namespace
}  // namespace lorvo::system::audio_store
