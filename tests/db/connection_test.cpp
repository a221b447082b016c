// The SQLite wrapper on real files: typed column reads with the access layer's
// error texts, bound parameters, transactions and the statement cache.
#include <gtest/gtest.h>

#include <variant>

#include "db/connection.h"
#include "db/test_db.h"

namespace lorvo::db {
namespace {
using testing::TempDir;

// Members are destroyed in reverse order, so the connection closes its database before the
// directory object goes. Keep dir declared first.
struct Fixture {
  TempDir dir;
  std::unique_ptr<Connection> conn =
      *Connection::open(dir / "t.db", application_connection_options());
};

using Expected =
    std::variant<std::string, int64_t, int32_t, bool, double, std::optional<std::string>>;

// A null error means the read must succeed and equal want. Otherwise the value in want is ignored
// and only its type matters, as it selects the type to read.
struct DecodeCase {
  const char* stored;  // SQL expression stored in column v
  Expected want;       // the type read, and its value when reading succeeds
  const char* error;   // the display text when reading must fail
};

// Returns an empty string when the case holds and a description of the problem otherwise, so the
// caller can report it together with the SQL expression.
template <class T>
std::string read_as(const Row& row, const T& want, const char* error) {
  auto got = row.get<T>("v");
  if (error) {
    if (got) return "read succeeded where it should fail";
    return got.error().to_string() == error ? "" : "error was: " + got.error().to_string();
  }
  if (!got) return "read failed: " + got.error().to_string();
  return *got == want ? "" : "wrong value";
}

TEST(Connection, typed_reads_check_the_storage_class) {
  // Some values sit on an edge. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
  // detour through one would show. 2147483647 is the largest 32-bit integer and the next value
  // must fail. In x'c328' the byte c3 opens a two-byte sequence that 28 cannot continue. An
  // INTEGER may be read as a double, but a REAL may not be read as a bool.
  const DecodeCase cases[] = {
      {"'abc'", std::string("abc"), nullptr},
      {"5", std::string(),
       "error occurred while decoding column \"v\": mismatched types: expected TEXT, found "
       "INTEGER"},
      {"NULL", std::string(),
       "error occurred while decoding column \"v\": mismatched types: expected TEXT, found NULL"},
      {"x'ff'", std::string(),
       "error occurred while decoding column \"v\": mismatched types: expected TEXT, found BLOB"},
      {"CAST(x'c328' AS TEXT)", std::string(),
       "error occurred while decoding column \"v\": invalid utf-8 sequence at byte 0"},
      {"NULL", std::optional<std::string>(), nullptr},
      {"'x'", std::optional<std::string>("x"), nullptr},
      {"7", std::optional<std::string>(),
       "error occurred while decoding column \"v\": mismatched types: expected TEXT, found "
       "INTEGER"},
      {"9007199254740993", int64_t{9007199254740993}, nullptr},
      {"'12'", int64_t{0},
       "error occurred while decoding column \"v\": mismatched types: expected INTEGER, found "
       "TEXT"},
      {"2147483647", int32_t{2147483647}, nullptr},
      {"2147483648", int32_t{0},
       "error occurred while decoding column \"v\": value 2147483648 is out of range for a 32-bit "
       "integer"},
      {"2", true, nullptr},
      {"0", false, nullptr},
      {"1.0", false,
       "error occurred while decoding column \"v\": mismatched types: expected INTEGER, found "
       "REAL"},
      {"2.5", 2.5, nullptr},
      {"1", 1.0, nullptr},
      {"'1.0'", 0.0,
       "error occurred while decoding column \"v\": mismatched types: expected REAL, found TEXT"},
  };
  Fixture f;
  for (const auto& c : cases) {
    // The expression is selected directly, not through a table, so no column affinity converts it
    // and the row keeps the storage class as written.
    auto row = f.conn->fetch_one(std::string("SELECT ") + c.stored + " AS v");
    ASSERT_TRUE(row) << row.error().to_string();
    // The visit turns the alternative held by want into the template type of read_as.
    std::string problem =
        std::visit([&](const auto& want) { return read_as(*row, want, c.error); }, c.want);
    EXPECT_EQ(problem, "") << c.stored;
  }
}

TEST(Connection, query_errors_have_the_access_layer_texts) {
  Fixture f;
  ASSERT_TRUE(f.conn->execute_script("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER)"));
  ASSERT_TRUE(f.conn->execute("INSERT INTO t VALUES (?1, ?2)", {"a", 1}));

  auto duplicate = f.conn->execute("INSERT INTO t VALUES (?1, ?2)", {"a", 2});
  ASSERT_FALSE(duplicate);
  // The code is SQLite's extended one: 1555 = 19 + 6 * 256, where 19 is the general constraint
  // error and the rest marks a primary key.
  EXPECT_EQ(duplicate.error().to_string(),
            "error returned from database: (code: 1555) UNIQUE constraint failed: t.id");
  // The refused insert must leave the first row's n at 1.
  EXPECT_EQ(*f.conn->fetch_one("SELECT n FROM t")->get<int64_t>(0), 1);

  auto none = f.conn->fetch_one("SELECT id FROM t WHERE id = ?1", {"zzz"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "no rows returned by a query that expected to return at least one row");
  // The same query without a match is an error for fetch_one but an empty optional here.
  EXPECT_FALSE(*f.conn->fetch_optional("SELECT id FROM t WHERE id = ?1", {"zzz"}));

  auto row = f.conn->fetch_one("SELECT id FROM t");
  EXPECT_EQ(row->get<std::string>("nope").error().to_string(), "no column found for name: nope");
  EXPECT_EQ(
      row->get<int64_t>(size_t{0}).error().to_string(),
      "error occurred while decoding column 0: mismatched types: expected INTEGER, found TEXT");

  // SQLite itself would treat the unbound second parameter as NULL, so the wrapper has to compare
  // the counts to refuse this.
  auto short_params = f.conn->execute("INSERT INTO t VALUES (?1, ?2)", {"b"});
  EXPECT_EQ(
      short_params.error().to_string(),
      "error occurred while encoding a value: the statement takes 2 parameters, 1 were given");

  auto malformed = f.conn->execute("SELEC 1");
  EXPECT_EQ(malformed.error().to_string(),
            "error returned from database: (code: 1) near \"SELEC\": syntax error");
}

TEST(Connection, values_are_bound_never_spliced) {
  Fixture f;
  ASSERT_TRUE(f.conn->execute_script("CREATE TABLE t (v TEXT, b BLOB, r REAL, o TEXT)"));
  // Spliced into the statement, this text would end the literal and drop the table. Bound, it
  // comes back unchanged.
  std::string hostile = "x'); DROP TABLE t; --";
  // An empty optional is bound as NULL and read back as an empty optional.
  std::optional<std::string> absent;
  ASSERT_TRUE(f.conn->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)",
                              {hostile, Blob{{0, 1, 255}}, 0.25, absent}));
  auto row = f.conn->fetch_one("SELECT v, b, r, o FROM t");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->get<std::string>("v"), hostile);
  EXPECT_EQ(row->get<Blob>("b")->bytes, (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(*row->get<double>("r"), 0.25);
  EXPECT_FALSE(*row->get<std::optional<std::string>>("o"));
}

TEST(Connection, dropped_transaction_rolls_back_and_committed_one_stays) {
  Fixture f;
  ASSERT_TRUE(f.conn->execute_script("CREATE TABLE t (v INTEGER)"));
  {
    // Statements run on the connection, not on tx; tx only marks the scope. Leaving the block
    // without commit undoes the insert.
    auto tx = f.conn->begin_immediate();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(f.conn->execute("INSERT INTO t VALUES (1)"));
  }
  // Autocommit is back on, so the rollback really ended the transaction and the next begin can
  // succeed.
  EXPECT_TRUE(f.conn->in_autocommit());
  {
    auto tx = f.conn->begin_immediate();
    ASSERT_TRUE(f.conn->execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // One value checks both halves: "2" means that row 1 is gone and row 2 stayed.
  EXPECT_EQ(*f.conn->fetch_one("SELECT group_concat(v) FROM t")->get<std::string>(0), "2");
}

TEST(Connection, immediate_transaction_holds_the_write_lock_until_the_busy_timeout) {
  Fixture f;
  ASSERT_TRUE(f.conn->execute_script("CREATE TABLE t (v INTEGER)"));
  auto options = application_connection_options();
  // The second connection waits this long before it gives up, so a short time keeps the test
  // quick.
  options.busy_timeout = std::chrono::milliseconds(50);
  auto other = *Connection::open(f.dir / "t.db", options);
  // An immediate transaction takes the write lock at its start, so the other connection already
  // fails at its own begin. tx has to stay alive until the end of the test.
  auto tx = f.conn->begin_immediate();
  ASSERT_TRUE(tx);
  auto second = other->begin_immediate();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(),
            "error returned from database: (code: 5) database is locked");
  // Readers are not blocked by a writer in WAL mode.
  EXPECT_TRUE(other->fetch_one("SELECT COUNT(*) FROM t"));
}

TEST(Connection, statements_are_prepared_once_and_the_cache_is_bounded) {
  TempDir dir;
  auto options = application_connection_options();
  options.statement_cache_capacity = 2;
  auto conn = *Connection::open(dir / "t.db", options);
  // Opening may leave statements of its own in the cache, so the lower bound below starts from
  // this count.
  size_t after_open = conn->cached_statements();
  // One text with three different parameters needs only one cache entry.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(conn->fetch_one("SELECT ?1", {i}));
  EXPECT_LE(conn->cached_statements(), 2u);
  EXPECT_GE(conn->cached_statements(), std::min<size_t>(after_open + 1, 2));
  // Five different texts against room for two: older entries must be dropped, leaving exactly two.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(conn->fetch_one("SELECT ?1 + " + std::to_string(i), {i}));
  EXPECT_EQ(conn->cached_statements(), 2u);
  // This text was the last one run, with 4 bound. The answer 1 + 4 = 5 shows that the new
  // parameter replaced the old one.
  EXPECT_EQ(*conn->fetch_one("SELECT ?1 + 4", {1})->get<int64_t>(0), 5);
}

TEST(Connection, new_files_and_their_log_are_private) {
  TempDir dir;
  auto conn = *Connection::open(dir / "t.db", application_connection_options());
  // The write makes SQLite create the -wal and -shm files. They are checked while the connection
  // is open, since closing the last one normally removes them.
  ASSERT_TRUE(conn->execute_script("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);"));
  EXPECT_EQ(testing::file_mode(dir / "t.db"), 0600u);
  EXPECT_EQ(testing::file_mode(dir / "t.db-wal"), 0600u);
  EXPECT_EQ(testing::file_mode(dir / "t.db-shm"), 0600u);
}

TEST(Connection, opening_without_create_does_not_make_the_file) {
  TempDir dir;
  ConnectionOptions options;
  options.create_if_missing = false;
  auto conn = Connection::open(dir / "missing.db", options);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().to_string(),
            "error returned from database: (code: 14) unable to open database file");
  // The failed open must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

TEST(Connection, url_and_path_forms_name_the_same_file) {
  // Only the sqlite: prefix is dropped; the space in the path stays as it is. A plain path passes
  // through unchanged.
  EXPECT_EQ(path_from_url("sqlite:/a/b c/lorvo.db"), std::filesystem::path("/a/b c/lorvo.db"));
  EXPECT_EQ(path_from_url("/a/lorvo.db"), std::filesystem::path("/a/lorvo.db"));
}

}  // namespace
}  // namespace lorvo::db
