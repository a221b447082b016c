// Two small services that run once per start, before the database opens:
// the purge that keeps the log folder from growing without bound (the ten
// newest files stay, whatever their names), and the block appended to
// "startup_diagnostics.log" describing this start. Both only log their
// failures; neither can stop the start. The log folder is what the
// diagnostics export packs for support.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lorvo::system::diagnostics {

inline constexpr std::string_view kLogTarget = "desktop_lib::system::diagnostics";
inline constexpr std::string_view kStartupDiagnosticsFile = "startup_diagnostics.log";
inline constexpr size_t kKeptLogFiles = 10;

// Deletes all but the 10 most recently modified regular files of the log
// folder (symbolic links to regular files count; folders are not entered).
void purge_old_logs();
// The same on a given folder; returns how many files were beyond the 10.
size_t purge_log_dir(const std::filesystem::path& dir);

// Appends this start's block to the diagnostics file in the log folder.
void write_startup_diagnostics();
void write_startup_diagnostics_to(const std::filesystem::path& dir);

// The block for a start at `local_time` on a machine named `host_name`
// (the Hostname line is left out without one).
std::string startup_diagnostics_block(const std::tm& local_time,
                                      const std::optional<std::string>& host_name);

// The machine's host name, when it can be read and is valid UTF-8.
std::optional<std::string> host_name();

}  // namespace lorvo::system::diagnostics
