/*
 * Lends SQLite connections to concurrent callers, at most max_connections at a time, and queues
 * the rest in order of arrival. open_ counts slots, whether lent, idle or still being opened, so
 * code that gives up a connection must lower it or pass the slot to a waiter. acquire hands out a
 * PooledConnection, whose destructor gives the connection back through release. mutex_ guards the
 * idle list, the queue, the count and the closed flag, and is not held while a new connection
 * opens.
 */
#include "db/pool.h"

#include <algorithm>

namespace lorvo::db {
using Clock = std::chrono::steady_clock;

PoolOptions PoolOptions::for_file(std::filesystem::path path) {
  PoolOptions o;
  o.path = std::move(path);
  return o;
}

PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->release(std::move(conn_), born_);
}

DbResult<std::shared_ptr<Pool>> Pool::open(PoolOptions options) {
  if (options.max_connections == 0) options.max_connections = 1;
  // acquire calls shared_from_this, so a shared_ptr must already own the pool. The first acquire
  // also makes an unusable path fail here; on success the connection goes to the idle list.
  std::shared_ptr<Pool> pool(new Pool(std::move(options)));
  auto first = pool->acquire();
  if (!first) return fail(std::move(first).error());
  return pool;
}

Pool::~Pool() {
  std::lock_guard lock(mutex_);
  idle_.clear();
}

bool Pool::usable(const Idle& idle, Clock::time_point now) const {
  if (now - idle.born >= options_.max_lifetime) return false;
  if (now - idle.idle_since >= options_.idle_timeout) return false;
  if (options_.test_before_acquire && !idle.conn->in_autocommit()) return false;
  return true;
}

DbResult<PooledConnection> Pool::open_new() {
  auto conn = Connection::open(options_.path, options_.connection);
  if (!conn) {
    std::lock_guard lock(mutex_);
    --open_;
    std::optional<Idle> none;
    hand_to_waiter(none);  // lets the next waiter try for itself
    return fail(std::move(conn).error());
  }
  return PooledConnection(shared_from_this(), std::move(*conn), Clock::now());
}

DbResult<PooledConnection> Pool::acquire() {
  std::unique_lock lock(mutex_);
  if (closed_) return fail(Error::pool_closed());
  auto now = Clock::now();
  // Nobody waits ahead of us: take an idle connection or open one.
  if (waiters_.empty()) {
    while (!idle_.empty()) {
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      if (usable(idle, now))
        return PooledConnection(shared_from_this(), std::move(idle.conn), idle.born);
      --open_;  // expired or unusable: closed as it goes out of scope
    }
    if (open_ < options_.max_connections) {
      // The slot is reserved before unlocking, so parallel callers cannot exceed max_connections
      // while this one is still opening.
      ++open_;
      lock.unlock();
      return open_new();
    }
  }
  // The waiter lives on this stack, so it must leave waiters_ before the return: hand_to_waiter
  // and close remove it, and the timeout path erases it.
  Waiter waiter;
  waiters_.push_back(&waiter);
  auto deadline = now + options_.acquire_timeout;
  auto served = [&] { return waiter.connection || waiter.may_open || waiter.closed; };
  while (!served()) {
    // A hand-over can coincide with the deadline; checking served again keeps that connection or
    // slot from being lost.
    if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout && !served()) {
      std::erase(waiters_, &waiter);
      return fail(Error::pool_timed_out());
    }
  }
  if (waiter.closed) return fail(Error::pool_closed());
  if (waiter.connection && usable(*waiter.connection, Clock::now())) {
    Idle idle = std::move(*waiter.connection);
    return PooledConnection(shared_from_this(), std::move(idle.conn), idle.born);
  }
  // The slot is ours (counted in open_): open a fresh connection in it.
  waiter.connection.reset();
  lock.unlock();
  return open_new();
}

// Gives the oldest waiter the connection, or without one the right to open its own; the caller
// must hold mutex_. With a maximum of 2 and both lent, a returned connection is passed on and
// open_ stays 2, while a dropped one takes open_ to 1 and may_open brings it back to 2.
bool Pool::hand_to_waiter(std::optional<Idle>& connection) {
  if (waiters_.empty()) return false;
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  if (connection) {
    next->connection = std::move(connection);
    connection.reset();
  } else {
    next->may_open = true;
    ++open_;
  }
  next->cv.notify_one();
  return true;
}

void Pool::release(std::unique_ptr<Connection> conn, Clock::time_point born) {
  // A connection must never go back inside a transaction its borrower left
  // open: roll it back, and drop the connection if even that fails.
  if (!conn->in_autocommit()) (void)conn->execute("ROLLBACK");
  std::lock_guard lock(mutex_);
  if (closed_ || !conn->in_autocommit()) {
    --open_;
    conn.reset();
    if (!closed_) {
      std::optional<Idle> none;
      hand_to_waiter(none);
    }
    return;
  }
  std::optional<Idle> idle(Idle{std::move(conn), born, Clock::now()});
  if (!hand_to_waiter(idle)) idle_.push_back(std::move(*idle));
}

void Pool::close() {
  // Declared outside the block so that the idle connections close after the mutex is released.
  std::vector<Idle> dropped;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    open_ -= idle_.size();
    dropped.swap(idle_);
    for (Waiter* w : waiters_) {
      w->closed = true;
      w->cv.notify_one();
    }
    waiters_.clear();
  }
}

bool Pool::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

size_t Pool::idle_connections() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

size_t Pool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

// Borrows a connection for this one call, as do the three fetch methods, so successive calls may
// use different connections; a transaction of several statements needs one acquired connection.
DbResult<uint64_t> Pool::execute(std::string_view sql, const Params& params) {
  auto conn = acquire();
  if (!conn) return fail(std::move(conn).error());
  return (*conn)->execute(sql, params);
}

DbResult<std::vector<Row>> Pool::fetch_all(std::string_view sql, const Params& params) {
  auto conn = acquire();
  if (!conn) return fail(std::move(conn).error());
  return (*conn)->fetch_all(sql, params);
}

DbResult<Row> Pool::fetch_one(std::string_view sql, const Params& params) {
  auto conn = acquire();
  if (!conn) return fail(std::move(conn).error());
  return (*conn)->fetch_one(sql, params);
}

DbResult<std::optional<Row>> Pool::fetch_optional(std::string_view sql, const Params& params) {
  auto conn = acquire();
  if (!conn) return fail(std::move(conn).error());
  return (*conn)->fetch_optional(sql, params);
}

}  // namespace lorvo::db
