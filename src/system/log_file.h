// Two outputs of the logging facade: the log file "lorvo.log" in the log
// directory, and standard output. Both receive the same formatted line.
//
// The file is rotated once, when the outputs are installed at start: a file
// larger than 10000000 bytes is renamed "lorvo_<local time>.log" (an older
// file of that name is first moved aside to "<name>.bak") and a new one
// begins; the four newest rotated files are kept beside it. While the
// application runs the file is not rotated and may grow past the cap.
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
Status rotate_at_start(const std::filesystem::path& logs_dir, const std::tm& local_time);

// Rotates as above with the current local time, opens the file for
// appending, and adds the file and standard-output outputs to the facade,
// replacing an earlier installation. A failure leaves no output installed.
Status install(const std::filesystem::path& logs_dir);

// Removes the outputs installed by install().
void uninstall();

}  // namespace lorvo::system::log_outputs
