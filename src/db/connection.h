// A thin RAII wrapper over one SQLite connection: open with the options the
// caller names, run fixed statements with bound ?N parameters, read rows, and
// take transactions. Prepared statements are cached per connection, since
// every statement text of the application is fixed.
//
// A Connection is used by one thread at a time (the pool lends it out); it is
// opened with SQLite's no-mutex flag for that reason.
#pragma once

#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/error.h"
#include "db/row.h"
#include "db/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lorvo::db {

struct ConnectionOptions {
  bool read_only = false;
  bool create_if_missing = true;
  // Applied after opening when set: "WAL", "DELETE"...; none keeps the file's
  // own mode (the health probe and backup keep it).
  std::optional<std::string> journal_mode;
  std::optional<std::string> synchronous;  // "FULL", "NORMAL"...
  std::optional<bool> foreign_keys;
  std::chrono::milliseconds busy_timeout{5000};
  size_t statement_cache_capacity = 64;
};

// The options of the application's own connections: WAL, synchronous FULL,
// foreign keys on, 5 s busy time-out, created when missing.
ConnectionOptions application_connection_options();

// "sqlite:" followed by a path (as system::paths::database_url writes it) ->
// the path; a text without the prefix is taken as a path.
std::filesystem::path path_from_url(std::string_view url);

class Transaction;

class Connection {
 public:
  // Opens the file. A new file is created 0600 (its -wal and -shm files take
  // the same mode from it).
  static DbResult<std::unique_ptr<Connection>> open(const std::filesystem::path& path,
                                                    const ConnectionOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements without parameters (migrations, pragmas).
  DbStatus execute_script(std::string_view sql);

  // One statement; returns the number of rows changed.
  DbResult<uint64_t> execute(std::string_view sql, const Params& params = {});
  DbResult<std::vector<Row>> fetch_all(std::string_view sql, const Params& params = {});
  // The first row; "no rows returned ..." when there is none.
  DbResult<Row> fetch_one(std::string_view sql, const Params& params = {});
  DbResult<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params = {});

  // BEGIN IMMEDIATE: takes the write lock now (waiting up to the busy
  // time-out), so a writer never fails half-way on a lock upgrade. Every
  // transaction that writes uses it.
  DbResult<Transaction> begin_immediate();
  // BEGIN (deferred): for transactions that only read.
  DbResult<Transaction> begin();

  // No transaction is open on this connection.
  bool in_autocommit() const;
  const std::filesystem::path& path() const { return path_; }
  sqlite3* handle() { return db_; }
  size_t cached_statements() const { return cache_.size(); }

  // The error SQLite reports for the last failed call on this connection.
  Error last_error() const;

 private:
  Connection(sqlite3* db, std::filesystem::path path, size_t cache_capacity)
      : db_(db), path_(std::move(path)), cache_capacity_(cache_capacity) {}

  struct CachedStatement {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  // A prepared statement from the cache (prepared on first use), reset and
  // with its bindings cleared on return.
  DbResult<sqlite3_stmt*> prepare_cached(std::string_view sql);
  DbStatus bind_all(sqlite3_stmt* stmt, const Params& params);
  // Steps through the rows; `on_row` returns false to stop early.
  template <class F>
  DbStatus run(std::string_view sql, const Params& params, F&& on_row);
  DbStatus apply_options(const ConnectionOptions& options);

  sqlite3* db_;
  std::filesystem::path path_;
  size_t cache_capacity_;
  std::list<CachedStatement> cache_;  // most recently used first
  std::unordered_map<std::string, std::list<CachedStatement>::iterator> cache_index_;
};

// A transaction on one connection; rolled back when dropped uncommitted. The
// connection must outlive it.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  DbStatus commit();
  DbStatus rollback();
  Connection& connection() { return *conn_; }

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace lorvo::db
