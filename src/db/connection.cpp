/*
 * Wraps one SQLite connection: opening and configuring it, caching prepared statements, binding
 * values, stepping rows and running transactions. execute and the fetch methods all go through
 * run, which takes a statement from the cache, binds the parameters and passes each row to a
 * callback. Only execute_script bypasses that path. The cache owns its statements, so run merely
 * borrows one and StatementUse resets it for the next use. A Transaction points back to its
 * connection and must not outlive it.
 */
#include "db/connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace lorvo::db {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kPrivateFileMode = 0600;

// SQLite keeps the code and message of the latest call on the handle, so this has to run before
// another call replaces them. A null handle means that SQLite could not allocate one.
Error error_of(sqlite3* db) {
  if (!db) return Error::database(SQLITE_NOMEM, "out of memory");
  return Error::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// Creates the database file empty and private so that SQLite's later -wal and
// -shm files copy its mode. An existing file is left alone.
DbStatus create_private_file(const fs::path& path) {
  // O_EXCL lets exactly one caller create the file; anyone later gets EEXIST, which counts as
  // success below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST) return {};
  // Let SQLite report its own "unable to open database file" for a missing
  // folder or a refused one; anything else is reported here.
  if (errno == ENOENT || errno == EACCES || errno == EROFS || errno == ENOTDIR) return {};
  return fail(Error::io(fmt::format("{}: {}", path.string(), std::strerror(errno))));
}

Value column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      // The text pointer is fetched before the length, the order SQLite asks for, as fetching text
      // may convert the value. Passing the length keeps embedded zero bytes.
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return Value(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, i));
      // The bytes are copied because SQLite's pointer is valid only until the next step or reset.
      Blob blob;
      blob.bytes.assign(data, data + sqlite3_column_bytes(stmt, i));
      return Value(std::move(blob));
    }
    default:
      return Value();
  }
}

// Resets a cached statement and clears its bindings however the use ends.
struct StatementUse {
  sqlite3_stmt* stmt;
  ~StatementUse() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

ConnectionOptions application_connection_options() {
  ConnectionOptions o;
  o.read_only = false;
  o.create_if_missing = true;
  o.journal_mode = "WAL";
  o.synchronous = "FULL";
  o.foreign_keys = true;
  o.busy_timeout = std::chrono::seconds(5);
  return o;
}

// "sqlite:/data/app.db" becomes "/data/app.db"; text without the prefix is used as a path
// unchanged.
fs::path path_from_url(std::string_view url) {
  constexpr std::string_view kScheme = "sqlite:";
  if (url.substr(0, kScheme.size()) == kScheme) url.remove_prefix(kScheme.size());
  return fs::path(std::string(url));
}

DbResult<std::unique_ptr<Connection>> Connection::open(const fs::path& path,
                                                       const ConnectionOptions& options) {
  // NOMUTEX turns off SQLite's lock on the connection, so two threads must not use one Connection
  // at the same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create_if_missing) {
      flags |= SQLITE_OPEN_CREATE;
      if (auto created = create_private_file(path); !created)
        return fail(std::move(created).error());
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. The error is read from it first,
    // and then it still has to be closed; closing null does nothing.
    Error e = db ? Error::database(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                 : Error::database(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Connection> conn(new Connection(db, path, options.statement_cache_capacity));
  if (auto applied = conn->apply_options(options); !applied)
    return fail(std::move(applied).error());
  return conn;
}

DbStatus Connection::apply_options(const ConnectionOptions& options) {
  sqlite3_busy_timeout(db_, static_cast<int>(options.busy_timeout.count()));
  // Pragma values are fixed words chosen in code, never outside input.
  if (options.journal_mode) {
    auto row = fetch_one("PRAGMA journal_mode = " + *options.journal_mode);
    if (!row) return fail(std::move(row).error());
  }
  if (options.synchronous) {
    if (auto r = execute_script("PRAGMA synchronous = " + *options.synchronous); !r) return r;
  }
  if (options.foreign_keys) {
    if (auto r = execute_script(*options.foreign_keys ? "PRAGMA foreign_keys = ON"
                                                      : "PRAGMA foreign_keys = OFF");
        !r)
      return r;
  }
  return {};
}

Connection::~Connection() {
  // Statements go before the handle: sqlite3_close_v2 would otherwise keep the connection alive
  // until the last one is finalized.
  for (auto& entry : cache_) sqlite3_finalize(entry.stmt);
  sqlite3_close_v2(db_);
}

Error Connection::last_error() const {
  return error_of(db_);
}

bool Connection::in_autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

// Returns a statement owned by the cache, which callers must not finalize. The exact SQL text is
// the key, so a difference in spacing alone makes a second entry.
DbResult<sqlite3_stmt*> Connection::prepare_cached(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_index_.find(key); it != cache_index_.end()) {
    // Moves the entry to the front, marking it as most recently used. splice keeps list iterators
    // valid, so cache_index_ needs no update.
    cache_.splice(cache_.begin(), cache_, it->second);
    return it->second->stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) return fail(error_of(db_));
  // Text with only spaces or comments prepares without an error but yields no statement.
  if (!stmt) return fail(Error::database(SQLITE_MISUSE, "the statement text is empty"));
  // SQLite compiles just the first statement and points tail at the rest. "BEGIN; " passes,
  // whereas a second statement after the semicolon is refused instead of being silently skipped.
  if (tail && *tail) {
    std::string_view rest(tail);
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      sqlite3_finalize(stmt);
      return fail(Error::database(SQLITE_MISUSE, "only one statement may be prepared at a time"));
    }
  }
  // The returned statement has to live in the cache, so a capacity of 0 is raised to 1.
  if (cache_capacity_ == 0) cache_capacity_ = 1;
  // Evicts from the back, the least recently used end. The index entry is erased before pop_back
  // because its key is read from that list entry.
  while (cache_.size() >= cache_capacity_) {
    sqlite3_finalize(cache_.back().stmt);
    cache_index_.erase(cache_.back().sql);
    cache_.pop_back();
  }
  cache_.push_front({key, stmt});
  cache_index_[key] = cache_.begin();
  return stmt;
}

DbStatus Connection::bind_all(sqlite3_stmt* stmt, const Params& params) {
  // This is the highest parameter number, not the number of uses: a statement that mentions ?1
  // once and ?2 twice takes 2 values.
  int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<int>(params.size()) != expected)
    return fail(Error::encode(
        fmt::format("the statement takes {} parameters, {} were given", expected, params.size())));
  for (int i = 0; i < expected; ++i) {
    // The vector counts from 0 and SQLite's parameters from 1, hence i + 1 in the binds.
    const Value& v = params[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    switch (v.storage_class()) {
      case StorageClass::kNull:
        rc = sqlite3_bind_null(stmt, i + 1);
        break;
      case StorageClass::kInteger:
        rc = sqlite3_bind_int64(stmt, i + 1, v.as_integer());
        break;
      case StorageClass::kReal:
        rc = sqlite3_bind_double(stmt, i + 1, v.as_real());
        break;
      case StorageClass::kText:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on how long
        // params lives.
        rc = sqlite3_bind_text64(stmt, i + 1, v.as_text().data(), v.as_text().size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case StorageClass::kBlob:
        rc = sqlite3_bind_blob64(stmt, i + 1, v.as_blob().bytes.data(), v.as_blob().bytes.size(),
                                 SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK)
      return fail(Error::encode(fmt::format("parameter ?{}: {}", i + 1, sqlite3_errstr(rc))));
  }
  return {};
}

// Steps through the statement until it is done, fails, or on_row returns false. on_row must not
// run other SQL on this connection: that could evict and finalize the statement being stepped.
template <class F>
DbStatus Connection::run(std::string_view sql, const Params& params, F&& on_row) {
  auto prepared = prepare_cached(sql);
  if (!prepared) return fail(std::move(prepared).error());
  sqlite3_stmt* stmt = *prepared;
  // Declared before binding, so a failed bind also leaves the cached statement reset and without
  // old values.
  StatementUse use{stmt};
  if (auto bound = bind_all(stmt, params); !bound) return bound;
  // Column names are built at the first row and shared by all rows of the result.
  std::shared_ptr<std::vector<std::string>> names;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    // The error is read while evaluating the return value, before StatementUse resets the
    // statement.
    if (rc != SQLITE_ROW) return fail(error_of(db_));
    int count = sqlite3_column_count(stmt);
    if (!names) {
      names = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < count; ++i) names->emplace_back(sqlite3_column_name(stmt, i));
    }
    std::vector<Value> values;
    values.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) values.push_back(column_value(stmt, i));
    if (!on_row(Row(names, std::move(values)))) return {};
  }
}

// Runs every statement in the text, without parameters or the cache. If a later one fails, earlier
// ones keep their effect unless a transaction surrounds them.
DbStatus Connection::execute_script(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string detail = message ? message : sqlite3_errstr(rc);
  // sqlite3_exec allocates the message, so it is freed here after being copied into detail.
  sqlite3_free(message);
  return fail(Error::database(sqlite3_extended_errcode(db_), std::move(detail)));
}

DbResult<uint64_t> Connection::execute(std::string_view sql, const Params& params) {
  auto ran = run(sql, params, [](Row&&) { return true; });
  if (!ran) return fail(std::move(ran).error());
  return static_cast<uint64_t>(sqlite3_changes64(db_));
}

DbResult<std::vector<Row>> Connection::fetch_all(std::string_view sql, const Params& params) {
  std::vector<Row> rows;
  auto ran = run(sql, params, [&](Row&& row) {
    rows.push_back(std::move(row));
    return true;
  });
  if (!ran) return fail(std::move(ran).error());
  return rows;
}

DbResult<std::optional<Row>> Connection::fetch_optional(std::string_view sql,
                                                        const Params& params) {
  std::optional<Row> first;
  auto ran = run(sql, params, [&](Row&& row) {
    first.emplace(std::move(row));
    // Returning false stops after the first row, so the others are not fetched.
    return false;
  });
  if (!ran) return fail(std::move(ran).error());
  return first;
}

DbResult<Row> Connection::fetch_one(std::string_view sql, const Params& params) {
  auto row = fetch_optional(sql, params);
  if (!row) return fail(std::move(row).error());
  if (!*row) return fail(Error::row_not_found());
  return std::move(**row);
}

DbResult<Transaction> Connection::begin_immediate() {
  // Takes the write lock now, so a busy database shows up here rather than halfway through the
  // work.
  if (auto r = execute("BEGIN IMMEDIATE"); !r) return fail(std::move(r).error());
  return Transaction(this);
}

DbResult<Transaction> Connection::begin() {
  // A plain BEGIN takes no lock until the first read or write.
  if (auto r = execute("BEGIN"); !r) return fail(std::move(r).error());
  return Transaction(this);
}

Transaction::~Transaction() {
  // SQLite may have rolled back by itself after a serious error; autocommit is then on again and a
  // second ROLLBACK would fail. A destructor cannot report a failure, so the result is dropped.
  if (conn_ && !conn_->in_autocommit()) (void)conn_->execute("ROLLBACK");
}

DbStatus Transaction::commit() {
  if (!conn_) return fail(Error::database(SQLITE_MISUSE, "the transaction is already finished"));
  auto r = conn_->execute("COMMIT");
  // conn_ stays set when COMMIT fails, for example on a busy database, so the caller may try again
  // and the destructor still rolls back.
  if (!r) return fail(std::move(r).error());
  conn_ = nullptr;
  return {};
}

DbStatus Transaction::rollback() {
  if (!conn_) return {};
  Connection* conn = conn_;
  // Cleared first, so the destructor does not attempt a second rollback whatever happens below.
  conn_ = nullptr;
  if (conn->in_autocommit()) return {};
  auto r = conn->execute("ROLLBACK");
  if (!r) return fail(std::move(r).error());
  return {};
}

}  // namespace lorvo::db
