// The archive of one exported dictation: a zip file holding "processed.txt"
// (always), "raw.txt" (when the raw transcript is not empty) and "audio.wav"
// (the stored recording, when its path lies inside the audio folder and the
// file exists), in that order, each Deflate-compressed and dated
// 1980-01-01 00:00:00 so that the same entry always gives the same archive.
//
// The archive is built in a temporary file beside the destination and
// renamed over it only once it is complete: a failed export never destroys
// the file the user chose to replace and never leaves a broken archive.
// Blocks on the file system: run it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::system::export_archive {

inline constexpr const char* kProcessedEntry = "processed.txt";
inline constexpr const char* kRawEntry = "raw.txt";
inline constexpr const char* kAudioEntry = "audio.wav";

struct ArchiveInput {
  std::filesystem::path destination;
  std::string processed_text;
  std::optional<std::string> raw_text;
  std::optional<std::string> audio_path;  // as the record stores it
  std::filesystem::path audio_dir;
};

// Errors: "Failed to create file: {}", "Failed to read audio: {}", or the zip
// writer's or the file system's message.
Status write_transcription_archive(const ArchiveInput& input);

// One entry of an archive the application writes.
struct ZipEntry {
  std::string name;
  std::string bytes;
  // The entry's Unix file mode (0100644: a regular rw-r--r-- file); none
  // keeps the zip library's default attributes.
  std::optional<uint32_t> unix_mode;
};

// Every archive the application writes goes through here. The temporary
// file beside `destination` is created first (so a destination that cannot
// be written fails before anything is read), then `build_entries` gathers
// the entries; they are written in order, Deflate at the default level (6),
// dated 1980-01-01 00:00:00, and the file is synced and renamed over
// `destination` only when complete. On any failure, the builder's included,
// the temporary file is removed and `destination` is left as it was.
// Errors: "Failed to create file: {}", the builder's, or the zip writer's or
// the file system's message.
using BuildEntries = std::function<Result<std::vector<ZipEntry>>()>;
Status write_zip_archive(const std::filesystem::path& destination,
                         const BuildEntries& build_entries);

}  // namespace lorvo::system::export_archive
