/*
 * Saves, loads and deletes recordings as WAV files. Saving derives the file name from the id,
 * writes 16-bit samples to a temporary file and renames it into place. Loading lets libsndfile
 * parse the file, accepts two sample encodings, checks separately that the data ends on a whole
 * frame, and mixes the channels to mono. Deleting first checks that the path lies under the given
 * folder. The public save and delete functions find the managed folder and hand over to their
 * "_in" forms, which take any folder; failures come back as an IoError whose kind tells the caller
 * what went wrong.
 */
#include "system/audio_store.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::system::audio_store {
namespace fs = std::filesystem;
namespace {

using Kind = IoError::Kind;

IoError error(Kind kind, std::string message) {
  return IoError{kind, std::move(message)};
}

// The library's own text for a failure of the WAV reader or writer.
IoError map_wav_error(SNDFILE* file) {
  // A null handle is passed when there is none left to ask, after a failed open or a close; the
  // library then answers from its global error state.
  return error(Kind::kOther, sf_strerror(file));
}

// Path bytes on Linux need not be UTF-8, so each byte that does not begin a complete sequence
// becomes U+FFFD. Only that one byte is skipped, which keeps the text after it: "a", 0xFF, "b"
// becomes "a", U+FFFD, "b".
std::string lossy_utf8(const fs::path& p) {
  const std::string& s = p.native();
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // stray continuation byte such as 0x80 matches no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  return out;
}

// Bytes of the "data" chunk actually present in the file (none when the RIFF
// layout cannot be followed; libsndfile then has the last word).
std::optional<uint64_t> data_bytes_present(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char riff[12];
  if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::error_code ec;
  uint64_t file_size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  // Chunks start after the 12-byte RIFF header; from here offset follows the read position.
  uint64_t offset = 12;
  for (;;) {
    char header[8];
    // Also the way out for a file without a data chunk: a seek past the end makes this read fail.
    if (!in.read(header, 8)) return std::nullopt;
    // The size is stored little-endian and assembled byte by byte, so the host's byte order does
    // not matter. The top byte is widened to unsigned first, to keep the shift out of the sign
    // bit.
    uint32_t size = static_cast<uint8_t>(header[4]) | (static_cast<uint8_t>(header[5]) << 8) |
                    (static_cast<uint8_t>(header[6]) << 16) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(header[7])) << 24);
    offset += 8;
    // A header may claim more than the file holds: with 1000 claimed and 600 bytes left, the
    // result is 600.
    if (std::memcmp(header, "data", 4) == 0)
      return std::min<uint64_t>(size, file_size > offset ? file_size - offset : 0);
    // RIFF pads chunks to an even length, so a chunk of 5 bytes moves the offset by 6.
    offset += size + (size & 1);
    in.seekg(static_cast<std::streamoff>(offset));
  }
}

float clamp_unit(float v) {
  return std::clamp(v, -1.0f, 1.0f);
}

IoResult<LoadedAudio> mix_int16(SNDFILE* file, const SF_INFO& info) {
  std::vector<short> raw(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t got = sf_read_short(file, raw.data(), static_cast<sf_count_t>(raw.size()));
  // A short read is an error, so the caller never gets a recording padded with the zeros raw was
  // filled with.
  if (got < 0 || static_cast<size_t>(got) != raw.size())
    return fail(error(Kind::kInvalidData, sf_strerror(file)));
  LoadedAudio out;
  out.sample_rate = static_cast<uint32_t>(info.samplerate);
  out.samples.reserve(static_cast<size_t>(info.frames));
  const size_t channels = static_cast<size_t>(info.channels);
  for (size_t frame = 0; frame < static_cast<size_t>(info.frames); ++frame) {
    float sum = 0;
    for (size_t c = 0; c < channels; ++c)
      sum += static_cast<float>(raw[frame * channels + c]) / 32767.0f;
    // The clamp matters for -32768, which divided by 32767 falls just below -1. A stereo frame of
    // 32767 and 0 gives 0.5.
    out.samples.push_back(clamp_unit(channels == 1 ? sum : sum / static_cast<float>(channels)));
  }
  return out;
}

// Averages only the finite values of a frame: 0.5 and NaN give 0.5, not 0.25. A frame with no
// finite value is dropped, so the result can be shorter than info.frames and even empty. Unlike
// mix_int16, it does not clamp.
IoResult<LoadedAudio> mix_float(SNDFILE* file, const SF_INFO& info) {
  std::vector<float> raw(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_count_t got = sf_read_float(file, raw.data(), static_cast<sf_count_t>(raw.size()));
  if (got < 0 || static_cast<size_t>(got) != raw.size())
    return fail(error(Kind::kInvalidData, sf_strerror(file)));
  LoadedAudio out;
  out.sample_rate = static_cast<uint32_t>(info.samplerate);
  const size_t channels = static_cast<size_t>(info.channels);
  for (size_t frame = 0; frame < static_cast<size_t>(info.frames); ++frame) {
    float sum = 0;
    size_t finite = 0;
    for (size_t c = 0; c < channels; ++c) {
      float v = raw[frame * channels + c];
      if (!std::isfinite(v)) continue;
      sum += v;
      ++finite;
    }
    if (finite > 0) out.samples.push_back(sum / static_cast<float>(finite));
  }
  return out;
}

// Closes the handle on every return from load_audio_samples; file stays null when the open failed.
struct SndFile {
  SNDFILE* file = nullptr;
  ~SndFile() {
    if (file) sf_close(file);
  }
};

}  // namespace

IoResult<fs::path> audio_dir() {
  auto dir = paths::transcription_audio_dir();
  if (!dir) return fail(error(Kind::kOther, dir.error()));
  return *dir;
}

std::string sanitize_id(std::string_view id) {
  std::string out;
  bool changed = false;
  for (char c : id) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    // A permitted character beyond the limit also marks the id as changed, so a 65-letter id gets
    // a digest and cannot collide with its own first 64 letters.
    if (keep && out.size() < kMaxReadableIdChars)
      out += c;
    else
      changed = true;
  }
  if (out.empty()) {
    out = kEmptyIdName;
    // Makes "" and "///" carry a digest, so neither takes the plain name that belongs to the id
    // "transcription".
    changed = true;
  }
  if (!changed) return out;
  // The separator is a character no kept id can hold, so a changed id never
  // takes the name of an unchanged one, and the digest of the original keeps
  // two changed ids apart.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
  out += kChangedIdSeparator;
  // Eight bytes make 16 hex digits, so a name has at most 64 + 1 + 16 = 81 characters before the
  // extension.
  for (size_t i = 0; i < kIdDigestBytes; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Must build the name exactly as save_transcription_audio_in does, or the path would not match the
// saved file.
IoResult<fs::path> audio_path_for(std::string_view id) {
  auto dir = audio_dir();
  if (!dir) return fail(std::move(dir).error());
  return *dir / (sanitize_id(id) + ".wav");
}

int16_t to_pcm16(float sample) {
  // Tested first because NaN passes through the clamps, and converting it to an integer is
  // undefined.
  if (std::isnan(sample)) return 0;
  // For example, 0.5 scales to 16383.5 and becomes 16384, and -1 becomes -32767; infinities end at
  // the same limits as 1 and -1.
  double scaled = std::round(static_cast<double>(clamp_unit(sample)) * 32767.0);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

IoResult<domain::transcription::TranscriptionAudioSnapshot> save_transcription_audio(
    std::string_view id, std::span<const float> samples, uint32_t sample_rate) {
  // These checks come before audio_dir(), which creates the folder, so refused input leaves
  // nothing on disk.
  if (samples.empty()) return fail(error(Kind::kInvalidInput, "Cannot persist empty audio buffer"));
  if (sample_rate == 0)
    return fail(error(Kind::kInvalidInput, "Audio sample rate must be greater than zero"));
  auto dir = audio_dir();
  if (!dir) return fail(std::move(dir).error());
  return save_transcription_audio_in(*dir, id, samples, sample_rate);
}

IoResult<domain::transcription::TranscriptionAudioSnapshot> save_transcription_audio_in(
    const fs::path& dir, std::string_view id, std::span<const float> samples,
    uint32_t sample_rate) {
  if (samples.empty()) return fail(error(Kind::kInvalidInput, "Cannot persist empty audio buffer"));
  if (sample_rate == 0)
    return fail(error(Kind::kInvalidInput, "Audio sample rate must be greater than zero"));
  // libsndfile holds the rate in an int, so a larger value would not survive the cast below.
  if (sample_rate > static_cast<uint32_t>(std::numeric_limits<int>::max()))
    return fail(
        error(Kind::kInvalidInput, fmt::format("Unsupported sample rate: {}", sample_rate)));
  fs::path path = dir / (sanitize_id(id) + ".wav");
  // Written beside the target and renamed over it, so a failed write never
  // leaves a half file in place of the earlier recording.
  fs::path temp = dir / fmt::format(".{}.partial-{}", path.filename().string(), ::getpid());
  // The file is readable by its owner only, and O_TRUNC clears whatever an interrupted save left
  // under this name. Being in the target's folder keeps the rename within one file system.
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail(error(Kind::kOther, fmt::format("{}: {}", temp.string(), std::strerror(errno))));
  // Cleans up after a failure while fd is open. The error is built before the call, so closing and
  // unlinking cannot overwrite the errno or library text it reports.
  auto abandon = [&](IoError e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return e;
  };
  SF_INFO info{};
  info.samplerate = static_cast<int>(sample_rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // SF_FALSE leaves fd in our hands: sf_close does not close it, and it can still be synced
  // afterwards.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) return fail(abandon(map_wav_error(nullptr)));
  std::vector<short> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [](float s) { return to_pcm16(s); });
  sf_count_t written = sf_write_short(file, pcm.data(), static_cast<sf_count_t>(pcm.size()));
  if (written != static_cast<sf_count_t>(pcm.size())) {
    // The message is read before sf_close, which frees the handle it comes from.
    IoError e = map_wav_error(file);
    sf_close(file);
    return fail(abandon(std::move(e)));
  }
  // Closing completes the WAV header, so a failure here counts as a failed write, and it has to
  // happen before the fsync.
  if (sf_close(file) != 0) return fail(abandon(map_wav_error(nullptr)));
  // Synced before the rename, so that after a crash the final name does not point to data that
  // never reached the disk.
  if (::fsync(fd) != 0) return fail(abandon(error(Kind::kOther, std::strerror(errno))));
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may change errno.
    std::string e = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(error(Kind::kOther, fmt::format("{}: {}", path.string(), e)));
  }
  // 24000 samples at 16000 Hz give 1500 ms; the division is done in double to keep fractions of a
  // second.
  double ms = static_cast<double>(samples.size()) / static_cast<double>(sample_rate) * 1000.0;
  return domain::transcription::TranscriptionAudioSnapshot{lossy_utf8(path),
                                                           static_cast<int64_t>(std::round(ms))};
}

IoResult<LoadedAudio> load_audio_samples(const fs::path& path) {
  SF_INFO info{};
  SndFile f;
  f.file = sf_open(path.c_str(), SFM_READ, &info);
  if (!f.file) return fail(map_wav_error(nullptr));
  int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX)
    return fail(error(Kind::kOther, "not a WAV file"));
  if (info.samplerate <= 0)
    return fail(error(Kind::kInvalidData, "Audio file missing sample rate"));
  if (info.channels <= 0)
    return fail(error(Kind::kInvalidData, "Audio file missing channel information"));
  int subtype = info.format & SF_FORMAT_SUBMASK;
  int bytes_per_sample = 0;
  // Only 16-bit integer and 32-bit float get past this switch, so bytes_per_sample is nonzero and,
  // with the channel check above, so is the divisor below.
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return fail(error(Kind::kInvalidData, "Unsupported PCM bit depth: 8"));
    case SF_FORMAT_PCM_24:
      return fail(error(Kind::kInvalidData, "Unsupported PCM bit depth: 24"));
    case SF_FORMAT_PCM_32:
      return fail(error(Kind::kInvalidData, "Unsupported PCM bit depth: 32"));
    case SF_FORMAT_PCM_16:
      bytes_per_sample = 2;
      break;
    case SF_FORMAT_FLOAT:
      bytes_per_sample = 4;
      break;
    case SF_FORMAT_DOUBLE:
      return fail(error(Kind::kOther, "unsupported sample format: 64-bit float"));
    default:
      return fail(
          error(Kind::kOther, fmt::format("unsupported sample encoding 0x{:04x}", subtype)));
  }
  // libsndfile counts whole frames, so a cut-off tail has to be found from the byte count. In
  // 16-bit stereo a frame is 4 bytes: 4002 bytes leave 2, a missing channel, and 4001 leave 1,
  // half a sample. When the chunk layout could not be followed, the check is skipped.
  if (auto present = data_bytes_present(path)) {
    uint64_t frame_bytes =
        static_cast<uint64_t>(bytes_per_sample) * static_cast<uint64_t>(info.channels);
    uint64_t leftover = *present % frame_bytes;
    if (leftover >= static_cast<uint64_t>(bytes_per_sample))
      return fail(error(Kind::kInvalidData, "Audio frame truncated"));
    if (leftover > 0) return fail(error(Kind::kInvalidData, "the audio data ends inside a sample"));
  }
  auto loaded = subtype == SF_FORMAT_PCM_16 ? mix_int16(f.file, info) : mix_float(f.file, info);
  if (!loaded) return loaded;
  if (loaded->samples.empty())
    return fail(error(Kind::kInvalidData, "Audio file did not contain usable samples"));
  return loaded;
}

bool is_inside(const fs::path& dir, const fs::path& path) {
  std::error_code ec;
  // The folder is resolved through links as well, so that both sides are compared in the same
  // form; the weak variant accepts parts that do not exist yet.
  fs::path root = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return false;
  fs::path normal = fs::absolute(path, ec).lexically_normal();
  // A path ending in a slash names no file and is refused.
  if (ec || !normal.has_filename()) return false;
  // The folders on the way are followed through links; the last component is
  // the file itself (a link there is removed, not followed).
  fs::path parent = fs::weakly_canonical(normal.parent_path(), ec);
  if (ec) return false;
  // Compared component by component, not as text, so "/data/audio-old/x.wav" does not pass for the
  // folder "/data/audio". Files in subfolders do pass.
  auto r = root.begin(), p = parent.begin();
  for (; r != root.end(); ++r, ++p) {
    // A trailing slash on the folder shows up as an empty last component.
    if (r->empty()) continue;
    if (p == parent.end() || *r != *p) return false;
  }
  return true;
}

IoResult<void> delete_audio_file_in(const fs::path& dir, const fs::path& path) {
  if (!is_inside(dir, path))
    return fail(
        error(Kind::kPermissionDenied, "Refusing to delete audio outside of managed directory"));
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  Kind kind = errno == EACCES || errno == EPERM ? Kind::kPermissionDenied : Kind::kOther;
  return fail(error(kind, fmt::format("{}: {}", path.string(), std::strerror(errno))));
}

IoResult<void> delete_audio_file(const fs::path& path) {
  auto dir = audio_dir();
  if (!dir) return fail(std::move(dir).error());
  return delete_audio_file_in(*dir, path);
}

std::vector<std::string> delete_audio_entries(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> ids;
  for (const auto& [id, path] : entries) {
    // Each path gets the folder check of delete_audio_file, so one outside the folder is refused
    // and logged like other failures.
    if (auto deleted = delete_audio_file(path); !deleted)
      logging::error("desktop_lib::commands",
                     "Failed to delete audio file for transcription {}: {}", id,
                     deleted.error().message);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace lorvo::system::audio_store
