// What a person needs to act on a start-up that failed on a file: what
// failed, the path, the system's reason, and advice that fits the cause. The
// cause is read from the file system itself (a file where a folder belongs,
// a folder where the database file belongs, missing rights, a full disk, a
// read-only disk), never guessed from an error text; advice to delete the
// database is given only for a schema the migrations cannot bring up to date.
//
// The bootstrap reports the failure here when it happens; the process entry
// takes it to print it and to show it in a dialog.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvo::app::startup_failure {

enum class Cause {
  kFileWhereFolderBelongs,  // a component of the path is a regular file
  kFolderWhereFileBelongs,  // the database path is a folder
  kPermission,              // the user may not read or write the file or its folder
  kDiskFull,
  kReadOnly,               // the file system is mounted read-only
  kMigration,              // the file opens but its schema cannot be brought up to date
  kHeldByAnotherInstance,  // another instance uses the configuration folder
};

struct StartupFailure {
  Cause cause;
  std::string what;    // "The database could not be opened"
  std::string path;    // the path the advice is about
  std::string reason;  // the system's reason ("Permission denied") or the error
  std::vector<std::string> advice;
};

// Looks at `db_path` and its folders to explain `error`, the text the
// migrations or the connection reported.
StartupFailure diagnose_database(const std::filesystem::path& db_path, std::string_view error);

// A second instance whose configuration folder another one holds;
// `holder` says which, when it could be read.
StartupFailure held_by_another_instance(const std::filesystem::path& config_folder,
                                        const std::optional<std::string>& holder);

// Whether the failure's lines go to the log file as well as to the error
// stream. A second instance's are not written: the log file is the running
// instance's, and the second one leaves everything as it found it.
bool goes_to_log(const StartupFailure& failure);

// The "[startup] ..." lines for the error stream, after the runtime-failure line.
std::vector<std::string> failure_lines(const StartupFailure& failure);

// The dialog's heading and its body text.
std::string dialog_heading(const StartupFailure& failure);
std::string dialog_body(const StartupFailure& failure);

void report(StartupFailure failure);
std::optional<StartupFailure> take_reported();

}  // namespace lorvo::app::startup_failure
