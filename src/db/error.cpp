/*
 * Builds the db layer's errors and turns them into display text. Each factory sets the kind and
 * the fields that kind uses, and to_string() later picks by kind which of them to print. The
 * factories fill Error by position (kind, code, message, column), so a change to the member order
 * in the struct must be carried through here; message and column are both strings, and swapping
 * them would still compile.
 */
#include "db/error.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace lorvo::db {

Error Error::database(int code, std::string message) {
  return {ErrorKind::kDatabase, code, std::move(message), {}};
}
Error Error::pool_timed_out() {
  return {ErrorKind::kPoolTimedOut, 0, {}, {}};
}
Error Error::pool_closed() {
  return {ErrorKind::kPoolClosed, 0, {}, {}};
}
Error Error::row_not_found() {
  return {ErrorKind::kRowNotFound, 0, {}, {}};
}
Error Error::column_decode(std::string column, std::string reason) {
  // The arguments arrive as column, then reason, but the struct holds the message before the
  // column, so they cross over here.
  return {ErrorKind::kColumnDecode, 0, std::move(reason), std::move(column)};
}
Error Error::column_not_found(std::string name) {
  return {ErrorKind::kColumnNotFound, 0, {}, std::move(name)};
}
Error Error::encode(std::string reason) {
  return {ErrorKind::kEncode, 0, std::move(reason), {}};
}
Error Error::decode(std::string reason) {
  return {ErrorKind::kDecode, 0, std::move(reason), {}};
}
Error Error::io(std::string reason) {
  return {ErrorKind::kIo, 0, std::move(reason), {}};
}

bool Error::is_corruption() const {
  // Compares the low byte, so extended codes count too: 267 & 0xff is 11, which is SQLITE_CORRUPT.
  // Other kinds carry code 0 and are ruled out by the kind.
  return kind == ErrorKind::kDatabase &&
         (primary_code() == SQLITE_CORRUPT || primary_code() == SQLITE_NOTADB);
}

std::string Error::to_string() const {
  // Without a default label the compiler can warn when a new kind has no text; the return after
  // the switch covers a value outside the enum.
  switch (kind) {
    case ErrorKind::kDatabase:
      return fmt::format("error returned from database: (code: {}) {}", code, message);
    case ErrorKind::kPoolTimedOut:
      return "pool timed out while waiting for an open connection";
    case ErrorKind::kPoolClosed:
      return "attempted to acquire a connection on a closed pool";
    case ErrorKind::kRowNotFound:
      return "no rows returned by a query that expected to return at least one row";
    case ErrorKind::kColumnDecode:
      return fmt::format("error occurred while decoding column {}: {}", column, message);
    case ErrorKind::kColumnNotFound:
      return fmt::format("no column found for name: {}", column);
    case ErrorKind::kEncode:
      return fmt::format("error occurred while encoding a value: {}", message);
    case ErrorKind::kDecode:
      return fmt::format("error occurred while decoding: {}", message);
    case ErrorKind::kIo:
      return fmt::format("error communicating with database: {}", message);
  }
  return message;
}

}  // namespace lorvo::db
