// The stored audio of each dictation: one mono 16-bit PCM WAV file per
// transcription in "transcription-audio" under the data folder, written from
// the web interface's upload, read back as float samples for replay and
// export, and deleted with its history record. Deletion never reaches
// outside the folder.
//
// Everything here blocks on the file system: call it from the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/transcription.h"
#include "utils/result.h"

namespace lorvo::system::audio_store {

inline constexpr std::string_view kAudioFolderName = "transcription-audio";

struct IoError {
  enum class Kind { kInvalidInput, kInvalidData, kPermissionDenied, kOther };
  Kind kind;
  std::string message;  // what the commands reply
};

template <class T>
using IoResult = Result<T, IoError>;

// The data folder's "transcription-audio", created (0700) on every call.
IoResult<std::filesystem::path> audio_dir();

// The stored name of an id: its ASCII letters, digits, "_" and "-" (at most
// kMaxReadableIdChars of them; "transcription" when nothing is left). Where
// that differs from the id, "." and the first kIdDigestBytes of SHA-256 of
// the id in hex follow, so two different ids never share a name ("a/b" is
// "ab.<digest>", never "ab"). Rows written earlier keep the paths they store.
inline constexpr size_t kMaxReadableIdChars = 64;
inline constexpr size_t kIdDigestBytes = 8;
inline constexpr char kChangedIdSeparator = '.';
inline constexpr std::string_view kEmptyIdName = "transcription";
std::string sanitize_id(std::string_view id);

// audio_dir() / (sanitize_id(id) + ".wav").
IoResult<std::filesystem::path> audio_path_for(std::string_view id);

// Writes the samples (clamped to -1..1, scaled by 32767, rounded half away
// from zero; NaN as 0) as a 44-byte-header PCM WAV at `sample_rate`,
// replacing any file of that name only once the new one is complete.
IoResult<domain::transcription::TranscriptionAudioSnapshot> save_transcription_audio(
    std::string_view id, std::span<const float> samples, uint32_t sample_rate);
// The same into an explicit folder.
IoResult<domain::transcription::TranscriptionAudioSnapshot> save_transcription_audio_in(
    const std::filesystem::path& dir, std::string_view id, std::span<const float> samples,
    uint32_t sample_rate);

struct LoadedAudio {
  std::vector<float> samples;  // mono
  uint32_t sample_rate = 0;
};

// Reads a 16-bit integer or 32-bit float WAV file; several channels are mixed
// to their mean per frame.
IoResult<LoadedAudio> load_audio_samples(const std::filesystem::path& path);

// True when `path`, with "." and ".." resolved and the folders on the way
// followed through symbolic links, lies strictly inside `dir`.
bool is_inside(const std::filesystem::path& dir, const std::filesystem::path& path);

// Removes one stored file: "Refusing to delete audio outside of managed
// directory" for a path outside the folder; a missing file counts as removed.
IoResult<void> delete_audio_file(const std::filesystem::path& path);
IoResult<void> delete_audio_file_in(const std::filesystem::path& dir,
                                    const std::filesystem::path& path);

// Deletes the file of each (transcription id, path) pair in order; a failure
// is logged ("Failed to delete audio file for transcription {}: {}") and the
// next pair follows. Returns the ids of all pairs.
std::vector<std::string> delete_audio_entries(
    const std::vector<std::pair<std::string, std::string>>& entries);

// The 16-bit sample an upload's float becomes.
int16_t to_pcm16(float sample);

}  // namespace lorvo::system::audio_store
