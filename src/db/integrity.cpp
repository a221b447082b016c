/*
 * Classifies a database file as ok, damaged, unavailable or empty in two stages. Up to 16 leading
 * bytes are read directly, and a verdict there ends the probe; otherwise a read-only connection
 * runs quick_check. Errors from opening or querying count as damage only when they report
 * corruption, so a busy database comes back as kUnavailable.
 */
#include "db/integrity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "db/connection.h"

namespace lorvo::db {
namespace {

// The explicit length 16 keeps the trailing NUL, which a view built from the bare literal would
// drop.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// What the file's first bytes say before SQLite is asked; none when they
// could not be read (SQLite then reports why).
std::optional<IntegrityProbe> probe_header(const std::filesystem::path& path) {
  using S = IntegrityProbe::Status;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char head[16];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return IntegrityProbe{S::kUnavailable,
                            fmt::format("cannot read {}: {}", path.string(), std::strerror(err)),
                            true};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got == 0) return IntegrityProbe{S::kEmpty, "the database file is empty (0 bytes)", true};
  // A short file fails here too: with 10 bytes, got is 10 and a 10-byte view never equals the
  // 16-byte magic.
  if (std::string_view(head, got) != kSqliteMagic)
    return IntegrityProbe{S::kDamaged, "the file does not begin with an SQLite header", true};
  return std::nullopt;
}

}  // namespace

IntegrityProbe probe_integrity(const std::filesystem::path& path,
                               std::chrono::milliseconds busy_timeout) {
  using S = IntegrityProbe::Status;
  if (auto header = probe_header(path)) return *header;
  ConnectionOptions options;
  options.read_only = true;
  options.create_if_missing = false;
  options.statement_cache_capacity = 1;
  options.busy_timeout = busy_timeout;
  auto conn = Connection::open(path, options);
  if (!conn)
    return {conn.error().is_corruption() ? S::kDamaged : S::kUnavailable, conn.error().to_string(),
            true};
  // Only the first row counts: one "ok", or one row per problem found.
  auto row = (*conn)->fetch_one("PRAGMA quick_check");
  if (!row)
    return {row.error().is_corruption() ? S::kDamaged : S::kUnavailable, row.error().to_string(),
            true};
  auto text = row->get<std::string>(0);
  // The check ran but its first column does not read as text, which counts as damage and not as a
  // check that could not run.
  if (!text) return {S::kDamaged, text.error().to_string(), true};
  if (*text == "ok") return {S::kOk, *text, false};
  return {S::kDamaged, *text, false};
}

}  // namespace lorvo::db
