// export_diagnostics: the diagnostics dialog's "Export". The user chooses
// where to save; one zip archive is written there with "diagnostics.txt" (the
// page's report, unchanged) and a copy of every file of the log folder under
// "logs/", each passed through the log sanitiser so that dictated text and raw
// model output never leave the machine. Nothing is sent anywhere.
//
// The archive goes through the application's one zip writer, which builds it
// beside the destination and renames it into place: a failed export leaves
// neither a partial archive nor a damaged file the user chose to replace.
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "platform/save_dialog.h"
#include "system/export_archive.h"
#include "system/file_read.h"
#include "utils/encoding.h"
#include "utils/log_sanitizer.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace lorvo::commands {
namespace {

namespace fs = std::filesystem;
using system::export_archive::ZipEntry;

constexpr const char* kLog = "desktop_lib::commands";
constexpr const char* kSuggestedName = "lorvo-diagnostics.zip";
constexpr const char* kReportEntry = "diagnostics.txt";
constexpr const char* kLogsFolder = "logs/";
constexpr const char* kUnknownName = "unknown";
// A regular file, rw-r--r--.
constexpr uint32_t kEntryMode = 0100644;

// The entry name of a log file: its name as text, "unknown" when that is not
// UTF-8. Several such files get "unknown-2", "unknown-3"... so that none of
// them is lost to a clash of names.
std::string log_entry_name(const fs::path& file, std::set<std::string>& taken) {
  std::string name = file.filename().string();
  if (!utils::encoding::is_valid_utf8(name)) name = kUnknownName;
  std::string entry = kLogsFolder + name;
  for (int n = 2; !taken.insert(entry).second; ++n)
    entry = fmt::format("{}{}-{}", kLogsFolder, name, n);
  return entry;
}

// The regular files directly in `dir` (symbolic links to one included), in
// listing order. A folder that cannot be listed gives none; an entry that
// cannot be examined is skipped.
std::vector<fs::path> log_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return files;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code status_error;
    if (it->is_regular_file(status_error)) files.push_back(it->path());
  }
  return files;
}

Result<std::vector<ZipEntry>> archive_entries(std::string report, const fs::path& logs) {
  std::vector<ZipEntry> entries;
  entries.push_back({kReportEntry, std::move(report), kEntryMode});
  std::set<std::string> taken{kReportEntry};
  for (const auto& file : log_files(logs)) {
    auto content = system::read_whole_file(file);
    if (!content) return fail(fmt::format("Failed to read log: {}", content.error()));
    entries.push_back({log_entry_name(file, taken),
                       utils::log_sanitizer::sanitize_log_content(*content), kEntryMode});
  }
  return entries;
}

// On the blocking pool: resolves the log folder and writes the archive.
Result<json> write_diagnostics(const fs::path& destination, std::string report) {
  auto logs = system::paths::logs_dir();
  if (!logs) return fail(logs.error());
  auto written = system::export_archive::write_zip_archive(
      destination, [&] { return archive_entries(std::move(report), *logs); });
  if (!written) return fail(written.error());
  return json(true);
}

// Asks the dialog and returns: no thread waits for the user. The dialog
// answers on the main thread, so the file work is handed to the blocking pool.
void export_diagnostics(std::shared_ptr<Context> ctx, Completion done) {
  auto report = ctx->arg<std::string>("diagnosticsInfo");
  if (!report) return done(fail(report.error()));
  auto dialog = ctx->state<platform::SaveDialog>("dialog");
  if (!dialog) return done(fail(dialog.error()));
  platform::SaveDialogOptions options{kSuggestedName, "ZIP Archive", {"zip"}};
  (*dialog)->ask_save_path(
      std::move(options), [ctx, report = std::move(*report),
                           done = std::move(done)](std::optional<fs::path> chosen) mutable {
        if (!chosen) return done(json(false));
        ctx->app().runtime().spawn_blocking(
            [destination = std::move(*chosen), report = std::move(report), done = std::move(done)] {
              auto reply = write_diagnostics(destination, std::move(report));
              if (!reply) logging::error(kLog, "Failed to export diagnostics: {}", reply.error());
              done(std::move(reply));
            });
      });
}

}  // namespace

void register_diagnostics_commands(CommandTable& table) {
  table.add_async_callback("export_diagnostics", export_diagnostics);
}

}  // namespace lorvo::commands
