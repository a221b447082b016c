// The connection pool on a real file: its settings, waiting and time-outs,
// first-come-first-served hand-out, closing, and many writers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/migrations.h"
#include "db/pool.h"
#include "db/test_db.h"

namespace lorvo::db {
namespace {
using namespace std::chrono_literals;
using testing::TempDir;

// Each test opens a pool on a file in its own temporary folder and borrows connections with
// acquire(), or for one statement with the pool's own execute() and fetch_one(). A connection goes
// back when its handle is destroyed, so the scopes and reset() calls decide when one is free
// again. Small limits and short time-outs force the case under test, and tests with waiting
// threads watch waiting() to learn that a thread has queued before they go on.
std::shared_ptr<Pool> open_pool(const TempDir& dir, size_t max = 5,
                                std::chrono::milliseconds acquire = 30s) {
  auto options = PoolOptions::for_file(dir / "lorvo.db");
  options.max_connections = max;
  options.acquire_timeout = acquire;
  auto pool = Pool::open(options);
  if (!pool) throw std::runtime_error(pool.error().to_string());
  return *pool;
}

// Polls about once a millisecond, for some two seconds at least, and then checks once more. A
// failed ASSERT_TRUE here ends only this helper, not the test that called it.
void wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(condition());
}

TEST(Pool, connections_have_the_application_settings) {
  TempDir dir;
  auto pool = open_pool(dir);
  EXPECT_EQ(pool->open_connections(), 1u) << "the first connection is opened with the pool";
  auto conn = pool->acquire();
  ASSERT_TRUE(conn);
  EXPECT_EQ(*(*conn)->fetch_one("PRAGMA journal_mode")->get<std::string>(0), "wal");
  EXPECT_EQ(*(*conn)->fetch_one("PRAGMA synchronous")->get<int64_t>(0), 2) << "FULL";
  EXPECT_EQ(*(*conn)->fetch_one("PRAGMA foreign_keys")->get<int64_t>(0), 1);
  EXPECT_EQ(*(*conn)->fetch_one("PRAGMA busy_timeout")->get<int64_t>(0), 5000);
  // A plain PoolOptions is checked because open_pool sets the limit and the acquire time-out
  // itself.
  PoolOptions defaults;
  EXPECT_EQ(defaults.max_connections, 5u);
  EXPECT_EQ(defaults.min_connections, 0u);
  EXPECT_EQ(defaults.acquire_timeout, 30s);
  EXPECT_EQ(defaults.idle_timeout, 600s);
  EXPECT_EQ(defaults.max_lifetime, 1800s);
}

TEST(Pool, opening_reports_a_bad_location_at_once) {
  TempDir dir;
  // The parent folder is missing and is not created. As the pool opens its first connection
  // straight away, the error comes from open() and not from a later acquire().
  auto pool = Pool::open(PoolOptions::for_file(dir / "no-such-folder" / "lorvo.db"));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().to_string(),
            "error returned from database: (code: 14) unable to open database file");
}

TEST(Pool, times_out_when_every_connection_stays_lent) {
  TempDir dir;
  auto pool = open_pool(dir, 2, 50ms);
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a && b);
  auto start = std::chrono::steady_clock::now();
  // Both connections are lent and the limit is 2, so even a one-statement call has to wait, and it
  // gives up after 50 ms.
  auto c = pool->fetch_one("SELECT 1");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "pool timed out while waiting for an open connection");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // A caller that gave up must leave the queue as well.
  EXPECT_EQ(pool->waiting(), 0u);
}

TEST(Pool, hands_connections_to_waiters_in_arrival_order) {
  TempDir dir;
  auto pool = open_pool(dir, 1);
  // Held in an optional so that reset() can return it at a chosen moment.
  std::optional<PooledConnection> held(*pool->acquire());
  std::mutex m;
  std::vector<std::string> order;
  // Each thread adds its name while it still holds the only connection. The next one cannot be
  // served until then, so the list shows the order of hand-out and not a race for the mutex.
  auto waiter = [&](std::string name) {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    std::lock_guard lock(m);
    order.push_back(name);
  };
  std::thread first(waiter, "first");
  // The next thread starts only once this one is counted as waiting, which fixes the order of
  // arrival.
  wait_until([&] { return pool->waiting() == 1; });
  std::thread second(waiter, "second");
  wait_until([&] { return pool->waiting() == 2; });
  std::thread third(waiter, "third");
  wait_until([&] { return pool->waiting() == 3; });
  held.reset();
  first.join();
  second.join();
  third.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(pool->open_connections(), 1u);
}

TEST(Pool, closing_wakes_waiters_and_refuses_new_callers) {
  TempDir dir;
  auto pool = open_pool(dir, 1);
  // Stays lent throughout, so the other thread has to queue and close() is called with a
  // connection still out.
  auto held = pool->acquire();
  std::optional<std::string> waiter_error;
  std::thread waiter([&] {
    auto conn = pool->acquire();
    if (!conn) waiter_error = conn.error().to_string();
  });
  wait_until([&] { return pool->waiting() == 1; });
  pool->close();
  waiter.join();
  // Read after join(), so it needs no lock. Had the thread been given a connection, the optional
  // would be empty and the comparison would fail.
  EXPECT_EQ(waiter_error, "attempted to acquire a connection on a closed pool");
  EXPECT_EQ(pool->execute("SELECT 1").error().to_string(),
            "attempted to acquire a connection on a closed pool");
}

TEST(Pool, connection_returned_inside_a_transaction_is_rolled_back) {
  TempDir dir;
  auto pool = open_pool(dir, 1);
  ASSERT_TRUE(pool->execute("CREATE TABLE t (v INTEGER)"));
  {
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)->execute("BEGIN IMMEDIATE"));  // a raw BEGIN, no Transaction to undo it
    ASSERT_TRUE((*conn)->execute("INSERT INTO t VALUES (1)"));
  }
  // With a limit of 1 this is the same connection that was returned with its transaction open.
  auto conn = pool->acquire();
  ASSERT_TRUE(conn);
  EXPECT_TRUE((*conn)->in_autocommit());
  EXPECT_EQ(*(*conn)->fetch_one("SELECT COUNT(*) FROM t")->get<int64_t>(0), 0);
}

TEST(Pool, idle_connections_past_their_time_are_replaced) {
  TempDir dir;
  auto options = PoolOptions::for_file(dir / "lorvo.db");
  options.idle_timeout = 20ms;
  auto pool = *Pool::open(options);
  {
    // A temporary table exists only in the connection that created it, so "mark" tells the old
    // connection from a new one.
    auto conn = pool->acquire();
    ASSERT_TRUE((*conn)->execute_script("CREATE TEMP TABLE mark (v INTEGER)"));
  }
  {
    auto conn = pool->acquire();
    EXPECT_TRUE((*conn)->fetch_one("SELECT COUNT(*) FROM mark"))
        << "a fresh idle connection is reused";
  }
  std::this_thread::sleep_for(40ms);
  auto conn = pool->acquire();
  // The query fails because the new connection has no such table. The count of 1 below shows that
  // the old one was closed and not kept beside it.
  EXPECT_FALSE((*conn)->fetch_one("SELECT COUNT(*) FROM mark")) << "an expired one is not";
  EXPECT_EQ(pool->open_connections(), 1u);
}

TEST(Pool, writer_holding_the_lock_past_the_busy_timeout_gives_database_is_locked) {
  TempDir dir;
  auto options = PoolOptions::for_file(dir / "lorvo.db");
  options.connection.busy_timeout = 50ms;
  auto pool = *Pool::open(options);
  ASSERT_TRUE(pool->execute("CREATE TABLE t (v INTEGER)"));
  auto holder = pool->acquire();
  // Takes the write lock at once. The insert below runs on a second connection, since this one is
  // lent, and gives up after 50 ms.
  auto tx = (*holder)->begin_immediate();
  ASSERT_TRUE(tx);
  auto write = pool->execute("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().to_string(),
            "error returned from database: (code: 5) database is locked");
}

// Eight threads of mixed writes on five connections: with every writer taking
// the lock up front and the 5 s busy time-out, none ever sees "locked", and
// every committed change is there at the end.
TEST(Pool, eight_threads_of_mixed_writes_never_see_a_locked_database) {
  TempDir dir;
  ASSERT_TRUE(run_migrations(dir / "lorvo.db"));
  auto pool = open_pool(dir);
  constexpr int kThreads = 8, kRounds = 60;
  std::atomic<int> failures{0};
  std::mutex m;
  std::vector<std::string> errors;
  // Called from the worker threads: the counter is atomic, and the mutex guards the list.
  auto record = [&](const Error& e) {
    ++failures;
    std::lock_guard lock(m);
    errors.push_back(e.to_string());
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Thread and round make the id unique, for example "3-17", so no insert meets an existing
        // key.
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        // 60 rounds give each thread 15 rounds of each kind.
        switch (i % 4) {
          case 0:  // single insert
            if (auto r = pool->execute(
                    "INSERT INTO transcriptions (id, transcript, timestamp) VALUES (?1, ?2, ?3)",
                    {id, "text", i});
                !r)
              record(r.error());
            break;
          case 1: {  // read, then write, in one transaction
            auto conn = pool->acquire();
            if (!conn) {
              record(conn.error());
              break;
            }
            // Locking before the read matters: in SQLite a transaction that reads first can be
            // refused the write lock at once, without the busy time-out, if another writer
            // committed in between.
            auto tx = (*conn)->begin_immediate();
            if (!tx) {
              record(tx.error());
              break;
            }
            auto count = (*conn)->fetch_one("SELECT COUNT(*) FROM transcriptions");
            if (!count) {
              record(count.error());
              break;
            }
            auto ins = (*conn)->execute(
                "INSERT INTO transcriptions (id, transcript, timestamp) VALUES (?1, 'tx', ?2)",
                {id, *count->get<int64_t>(0)});
            if (!ins) {
              record(ins.error());
              break;
            }
            if (auto c = tx->commit(); !c) record(c.error());
            break;
          }
          case 2:  // upsert into a shared row
            // All threads write the one row. The first upsert inserts it with words_total 0 and
            // each later one adds 1.
            if (auto r = pool->execute(
                    "INSERT INTO user_profiles (id, name, bio) VALUES ('local-user-id', ?1, '') "
                    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, words_total = words_total "
                    "+ 1",
                    {id});
                !r)
              record(r.error());
            break;
          default:  // insert then delete
            if (auto r =
                    pool->execute("INSERT INTO terms VALUES (?1, 1, 'u', 's', 'd', 0, 1)", {id});
                !r)
              record(r.error());
            if (auto r = pool->execute("DELETE FROM terms WHERE id = ?1", {id}); !r)
              record(r.error());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << (errors.empty() ? "" : errors.front());
  // Two of the four kinds leave a row here: 8 * 60 / 2 = 240.
  EXPECT_EQ(*pool->fetch_one("SELECT COUNT(*) FROM transcriptions")->get<int64_t>(0),
            kThreads * kRounds / 2);
  // 8 * 15 = 120 upserts, less the one that inserted the row, give 119.
  EXPECT_EQ(*pool->fetch_one("SELECT words_total FROM user_profiles")->get<int64_t>(0),
            kThreads * kRounds / 4 - 1);
  EXPECT_EQ(*pool->fetch_one("SELECT COUNT(*) FROM terms")->get<int64_t>(0), 0);
  EXPECT_LE(pool->open_connections(), 5u);
}

}  // namespace
}  // namespace lorvo::db
