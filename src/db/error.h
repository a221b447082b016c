// The database layer's error: one kind per situation the data commands can
// meet, each with the fixed display text the web interface shows. Errors stay
// typed through the db layer; commands turn them into text with to_string().
#pragma once

#include <string>

#include "utils/result.h"

namespace lorvo::db {

enum class ErrorKind {
  kDatabase,        // SQLite reported an error (code = extended result code)
  kPoolTimedOut,    // no pooled connection became free in time
  kPoolClosed,      // the pool has been closed
  kRowNotFound,     // a statement that must return a row returned none
  kColumnDecode,    // a column's value does not fit the field's type
  kColumnNotFound,  // the result has no column of that name
  kEncode,          // a parameter value cannot be encoded
  kDecode,          // a value held in a column (a JSON list) cannot be decoded
  kIo,              // file work below SQLite failed
};

struct Error {
  ErrorKind kind = ErrorKind::kDatabase;
  int code = 0;         // SQLite's extended result code (kDatabase only)
  std::string message;  // SQLite's message or the reason
  std::string column;   // the column as shown: "\"name\"" or its position

  static Error database(int code, std::string message);
  static Error pool_timed_out();
  static Error pool_closed();
  static Error row_not_found();
  static Error column_decode(std::string column, std::string reason);
  static Error column_not_found(std::string name);
  static Error encode(std::string reason);
  static Error decode(std::string reason);
  static Error io(std::string reason);

  // SQLite's primary result code (the low byte of the extended one).
  int primary_code() const { return code & 0xff; }
  // The file itself is damaged (SQLITE_CORRUPT or SQLITE_NOTADB).
  bool is_corruption() const;

  // The display text, e.g. "error returned from database: (code: 1555) UNIQUE
  // constraint failed: terms.id".
  std::string to_string() const;
};

template <class T>
using DbResult = Result<T, Error>;
using DbStatus = Result<void, Error>;

}  // namespace lorvo::db
