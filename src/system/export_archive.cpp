/*
 * Writes a zip file so that its destination either receives the complete archive or keeps what it
 * had before. write_zip_archive creates a temporary file in the same folder, asks the callback for
 * the entries, writes and syncs them, and only then renames the file over the destination.
 * write_transcription_archive supplies such a callback for the texts and the optional recording.
 * The entries' bytes are held in memory and must stay alive until the archive is closed.
 */
#include "system/export_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "system/file_read.h"
#include "system/os_error.h"
#include "system/path_containment.h"

namespace lorvo::system::export_archive {
namespace fs = std::filesystem;
namespace {

// 1980-01-01 00:00:00 in MS-DOS form: the zip format's earliest date.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Midnight, used with kDosDate for each entry, so the archive does not show when it was made.
constexpr zip_uint16_t kDosTime = 0;

// Creates an empty file beside `destination` under a name nobody uses (with
// the mode a new file gets from the umask) and returns its path.
Result<fs::path> create_temporary(const fs::path& destination) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  // Staying in the destination's folder keeps both names on one file system, which the later
  // rename needs. A bare file name has no parent and uses the current folder.
  fs::path dir = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path temp =
        dir / fmt::format(".{}.{:016x}.part", destination.filename().string(), random());
    // O_EXCL makes the call fail if the name exists, so no other file is overwritten. Only that
    // case leads to another random name, up to 8 attempts.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return temp;
    }
    if (errno != EEXIST) return fail(fmt::format("Failed to create file: {}", os_error(errno)));
  }
  return fail(fmt::format("Failed to create file: {}", os_error(EEXIST)));
}

// The stored recording's bytes, none when there is nothing to export (no
// path, a path outside the audio folder, a file that is gone).
Result<std::optional<std::string>> audio_bytes(const ArchiveInput& input) {
  if (!input.audio_path || input.audio_path->empty()) return std::optional<std::string>{};
  fs::path path(*input.audio_path);
  // Containment is tested before the file is examined or read, so a stored path that leads outside
  // the audio folder adds nothing to the archive.
  if (!resolves_inside(input.audio_dir, path)) return std::optional<std::string>{};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::optional<std::string>{};
  auto bytes = read_whole_file(path);
  // A recording that exists but cannot be read fails the export and is not silently left out.
  if (!bytes) return fail(fmt::format("Failed to read audio: {}", bytes.error()));
  return std::optional<std::string>(std::move(*bytes));
}

std::string zip_message(zip_t* archive) {
  return zip_error_strerror(zip_get_error(archive));
}

// The final 0 for zip_source_buffer means libzip neither copies nor frees the bytes; it reads them
// in zip_close, so the entry must outlive that call.
Status add_entry(zip_t* archive, const ZipEntry& entry) {
  zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
  if (!source) return fail(zip_message(archive));
  zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // The archive takes over the source only when zip_file_add succeeds, so on failure it has to
    // be freed here.
    zip_source_free(source);
    return fail(zip_message(archive));
  }
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0)
    return fail(zip_message(archive));
  if (zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0)
    return fail(zip_message(archive));
  // Zip keeps Unix permissions in the upper 16 bits of the external attributes: mode 0644 is 0x1A4
  // and is stored as 0x1A40000.
  if (entry.unix_mode &&
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16) != 0)
    return fail(zip_message(archive));
  return {};
}

// Writes the entries into `path` (an existing empty file).
Status write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(message);
  }
  for (const auto& entry : entries) {
    if (auto added = add_entry(archive, entry); !added) {
      zip_discard(archive);
      return added;
    }
  }
  // Compression and writing happen here, so a full disk shows up at this point. After a failure
  // the archive is still open; the message is copied first because zip_discard releases the
  // archive.
  if (zip_close(archive) != 0) {
    std::string message = zip_message(archive);
    zip_discard(archive);
    return fail(message);
  }
  return {};
}

Status sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  Status synced;
  if (::fsync(fd) != 0) synced = fail(os_error(errno));
  ::close(fd);
  return synced;
}

// Makes the rename itself durable. Errors are ignored because the finished file is already in
// place.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Status write_zip_archive(const fs::path& destination, const BuildEntries& build_entries) {
  auto temp = create_temporary(destination);
  if (!temp) return fail(std::move(temp).error());
  // Removes the temporary file on failure and passes the status through; the steps after its
  // creation must return through here until the rename succeeds.
  auto finish = [&](Status status) {
    if (!status) ::unlink(temp->c_str());
    return status;
  };
  auto entries = build_entries();
  if (!entries) return finish(fail(std::move(entries).error()));
  if (auto written = write_zip(*temp, *entries); !written) return finish(written);
  // Syncing must come before the rename; otherwise a crash could leave the destination name on a
  // file whose data never reached the disk.
  if (auto synced = sync_file(*temp); !synced) return finish(synced);
  if (::rename(temp->c_str(), destination.c_str()) != 0) return finish(fail(os_error(errno)));
  sync_folder(destination.parent_path());
  return {};
}

// The processed text is included even when empty, while an empty raw text or an absent recording
// is left out. The callback refers to input, which is fine because it runs before
// write_zip_archive returns.
Status write_transcription_archive(const ArchiveInput& input) {
  return write_zip_archive(input.destination, [&input]() -> Result<std::vector<ZipEntry>> {
    std::vector<ZipEntry> entries;
    entries.push_back({kProcessedEntry, input.processed_text, std::nullopt});
    if (input.raw_text && !input.raw_text->empty())
      entries.push_back({kRawEntry, *input.raw_text, std::nullopt});
    auto audio = audio_bytes(input);
    if (!audio) return fail(std::move(audio).error());
    // The first star opens the Result and the second the optional, so "no recording" is told apart
    // from a failed read.
    if (*audio) entries.push_back({kAudioEntry, std::move(**audio), std::nullopt});
    return entries;
  });
}

}  // namespace lorvo::system::export_archive
