// Two outputs of the logging facade: the log file "lorvo.log" in the log
// directory, and standard output. Both receive the same formatted line.
//
// The file is rotated when the outputs are installed at start and again
// whenever it grows past the cap while the application runs: a file larger
// than 10000000 bytes is renamed "lorvo_<local time>.log" (an older file of
// that name is first moved aside to "<name>.bak") and a new one begins; the
// four newest rotated files are kept beside it.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::system::log_outputs {

inline constexpr std::string_view kLogFileStem = "lorvo";
inline constexpr uint64_t kMaxFileBytes = 10000000;
// The current file and the rotated ones together.
inline constexpr size_t kKeptFiles = 5;

std::filesystem::path log_file_path(const std::filesystem::path& logs_dir);

// "lorvo_2025-06-01_14-03-07.log" for that local time.
std::string rotated_file_name(const std::tm& local_time);

// Rotates the current file when it is larger than the cap, naming the rotated
// file after `local_time`. Fails with the file-system error.
Status rotate_at_start(const std::filesystem::path& logs_dir, const std::tm& local_time,
                       uint64_t max_bytes = kMaxFileBytes);

// Rotates as above with the current local time, opens the file for
// appending, and adds the file and standard-output outputs to the facade,
// replacing an earlier installation. A failure leaves no output installed.
// `max_file_bytes` is the cap at start and while running (tests lower it).
Status install(const std::filesystem::path& logs_dir, uint64_t max_file_bytes = kMaxFileBytes);

// The descriptor of the open log file, or -1; read without a lock, so the
// crash road can append its line from a signal handler.
int crash_fd();

// Removes the outputs installed by install().
void uninstall();

}  // namespace lorvo::system::log_outputs
