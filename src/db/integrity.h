// The integrity probe of a database file: SQLite's quick check on a fresh
// read-only connection that never creates the file. The answer separates a
// damaged file from one that could merely not be read right now (busy,
// locked, refused, an I/O error), because only damage may ever lead to moving
// a user's database aside. A file that does not begin with SQLite's header
// is damaged whatever SQLite would make of it, and a zero-length file is told
// apart: SQLite calls it a sound empty database, but in place of a file that
// held the user's history it is a loss the guard may undo from a backup.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace lorvo::db {

struct IntegrityProbe {
  enum class Status {
    kOk,           // quick_check said exactly "ok"
    kDamaged,      // quick_check reported a problem, or SQLite said CORRUPT / NOTADB
    kUnavailable,  // the check could not run (busy, locked, permission, I/O, missing)
    kEmpty,        // a zero-length file: SQLite reads it as an empty database
  };
  Status status;
  // The first problem quick_check reported, or the error's display text.
  std::string detail;
  // The detail is an error of opening or querying, not quick_check's text.
  bool from_error = false;

  bool ok() const { return status == Status::kOk; }
  bool damaged() const { return status == Status::kDamaged; }
  bool empty() const { return status == Status::kEmpty; }
};

IntegrityProbe probe_integrity(const std::filesystem::path& path,
                               std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));

}  // namespace lorvo::db
