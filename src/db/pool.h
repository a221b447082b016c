// The application's connection pool: at most a few SQLite connections to one
// file, lent to one caller at a time and handed to waiters in arrival order.
// Every data command runs its statements through here, on the blocking pool
// (acquiring may wait up to the acquire time-out).
//
//   auto pool = db::Pool::open(db::PoolOptions::for_file(path));
//   auto rows = (*pool)->fetch_all("SELECT id FROM tones WHERE name = ?1", {name});
//   auto conn = (*pool)->acquire();                // several statements
//   auto tx = (*conn)->begin_immediate();          // writers take the lock first
//
// All time-outs are options so that tests can run them in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "db/connection.h"

namespace lorvo::db {

struct PoolOptions {
  std::filesystem::path path;
  ConnectionOptions connection = application_connection_options();
  size_t max_connections = 5;
  size_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  // A connection left inside a transaction, or otherwise unusable, is never
  // lent out again.
  bool test_before_acquire = true;

  // The application's settings for the database at `path`.
  static PoolOptions for_file(std::filesystem::path path);
};

class Pool;

// A connection borrowed from the pool; goes back when dropped.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

  Connection* operator->() { return conn_.get(); }
  Connection& operator*() { return *conn_; }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                   std::chrono::steady_clock::time_point born)
      : pool_(std::move(pool)), conn_(std::move(conn)), born_(born) {}
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the pool and its first connection, so that a bad path or a refused
  // file is reported here rather than by the first command.
  static DbResult<std::shared_ptr<Pool>> open(PoolOptions options);
  ~Pool();

  // Waits for a free connection (first come, first served) up to the acquire
  // time-out: "pool timed out while waiting for an open connection"; after
  // close(): "attempted to acquire a connection on a closed pool".
  DbResult<PooledConnection> acquire();

  // One statement on a lent connection.
  DbResult<uint64_t> execute(std::string_view sql, const Params& params = {});
  DbResult<std::vector<Row>> fetch_all(std::string_view sql, const Params& params = {});
  DbResult<Row> fetch_one(std::string_view sql, const Params& params = {});
  DbResult<std::optional<Row>> fetch_optional(std::string_view sql, const Params& params = {});

  // Refuses new acquisitions, wakes every waiter with the closed error and
  // closes idle connections; lent ones close when they come back.
  void close();
  bool is_closed() const;

  const PoolOptions& options() const { return options_; }
  size_t open_connections() const;  // lent and idle
  size_t idle_connections() const;
  size_t waiting() const;  // callers queued in acquire()

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point born;
    std::chrono::steady_clock::time_point idle_since;
  };
  // A waiter is handed either a connection or the right to open one.
  struct Waiter {
    std::condition_variable cv;
    std::optional<Idle> connection;
    bool may_open = false;
    bool closed = false;
  };

  explicit Pool(PoolOptions options) : options_(std::move(options)) {}
  void release(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point born);
  // Gives a freed slot (a connection or the right to open one) to the oldest
  // waiter; false when nobody waits. Called with mutex_ held.
  bool hand_to_waiter(std::optional<Idle>& connection);
  bool usable(const Idle& idle, std::chrono::steady_clock::time_point now) const;
  DbResult<PooledConnection> open_new();

  PoolOptions options_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;       // most recently returned last
  std::deque<Waiter*> waiters_;  // oldest first
  size_t open_ = 0;              // lent + idle + being opened
  bool closed_ = false;
};

}  // namespace lorvo::db
