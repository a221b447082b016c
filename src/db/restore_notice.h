// The record of an automatic restore, kept beside the database until the main
// window has told the user once: which backup was put in place (and when it
// was taken) and where the damaged file was kept. The guard writes it at
// start-up, before any window exists; the main window takes it (read and
// removed) when it first loads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::db::restore_notice {

inline constexpr std::string_view kNoticeFileName = "db_restore_notice.json";

struct RestoreNotice {
  std::string backup_path;
  int64_t backup_taken_at_ms = 0;  // milliseconds since the Unix epoch
  std::string archive_path;        // where the damaged file was kept
  int64_t restored_at_ms = 0;
};

std::filesystem::path notice_path_for(const std::filesystem::path& db_path);

// The time a backup was taken: from its name ("lorvo-%Y%m%d-%H%M%S.db", UTC),
// else from its modification time; 0 when neither can be read.
int64_t backup_taken_at_ms(const std::filesystem::path& backup);

// Written private (0600) through a temporary file; replaces an earlier one.
Status write_notice(const std::filesystem::path& db_path, const RestoreNotice& notice);

// Reads and removes the record; none when there is none (or it is unreadable,
// in which case it is removed as well, so a broken record never nags).
std::optional<RestoreNotice> take_notice(const std::filesystem::path& db_path);

}  // namespace lorvo::db::restore_notice
