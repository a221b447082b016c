// The helper process of the database fault tests. Each mode does one thing a
// real process of the application does and reports on standard output, so
// that the test can kill it at the worst moment:
//   writer DB             commits rows forever, printing each committed id
//   migrate-and-stall DB V  migrates DB and stops inside version V's transaction
//   hold-lock DB          holds the database's lock file until killed
//   guard-as-nobody DB    runs the health guard without the rights of the file's owner
//   migrate-as-nobody DB  runs the migrations without the rights of the file's
//                         owner and prints the start-up failure lines
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/startup_failure.h"
#include "db/health.h"
#include "db/instance_lock.h"
#include "db/migrations.h"
#include "db/pool.h"

using namespace lorvo;

namespace {

[[noreturn]] void sleep_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Each transaction inserts one transcription and bumps a counter, so a torn
// commit would show as a counter that disagrees with the row count.
int writer(const char* path) {
  auto pool = db::Pool::open(db::PoolOptions::for_file(path));
  if (!pool) return say("error " + pool.error().to_string()), 1;
  auto start =
      (*pool)->fetch_one("SELECT COALESCE(MAX(CAST(id AS INTEGER)), 0) FROM transcriptions");
  if (!start) return say("error " + start.error().to_string()), 1;
  for (int64_t id = *start->get<int64_t>(0) + 1;; ++id) {
    auto conn = (*pool)->acquire();
    auto tx = (*conn)->begin_immediate();
    if (!tx) return say("error " + tx.error().to_string()), 1;
    auto ins = (*conn)->execute(
        "INSERT INTO transcriptions (id, transcript, timestamp) VALUES (?1, ?2, ?3)",
        {std::to_string(id), std::string(200, 'x'), id});
    auto bump = (*conn)->execute(
        "INSERT INTO user_profiles (id, name, bio, words_total) VALUES ('local-user-id', '', '', "
        "1) "
        "ON CONFLICT(id) DO UPDATE SET words_total = words_total + 1");
    if (!ins || !bump) return say("error write"), 1;
    if (auto c = tx->commit(); !c) return say("error " + c.error().to_string()), 1;
    say(std::to_string(id));
  }
}

int migrate_and_stall(const char* path, int64_t version) {
  db::MigrateOptions options;
  options.before_commit = [version](int64_t v) {
    if (v != version) return;
    say("stalled " + std::to_string(v));
    sleep_forever();
  };
  auto report = db::run_migrations(path, options);
  say(report ? "done" : "error " + report.error());
  return report ? 0 : 1;
}

int hold_lock(const char* path) {
  auto outcome = db::hold_database_lock(path);
  say(outcome == db::LockOutcome::kHeld ? "held" : "not held");
  sleep_forever();
}

int guard_as_nobody(const char* path) {
  if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
    return say("error setuid"), 1;
  db::health::ensure_healthy_database(path, {1, std::chrono::milliseconds(0)});
  say("done");
  return 0;
}

int migrate_as_nobody(const char* path) {
  if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
    return say("error setuid"), 1;
  auto migrated = db::run_migrations(path);
  if (migrated) return say("migrated"), 0;
  auto failure = app::startup_failure::diagnose_database(path, migrated.error());
  for (const auto& line : app::startup_failure::failure_lines(failure)) say(line);
  say("end");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "writer") == 0) return writer(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "migrate-and-stall") == 0)
    return migrate_and_stall(argv[2], std::atoll(argv[3]));
  if (argc >= 3 && std::strcmp(argv[1], "hold-lock") == 0) return hold_lock(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "guard-as-nobody") == 0) return guard_as_nobody(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "migrate-as-nobody") == 0)
    return migrate_as_nobody(argv[2]);
  std::fputs("usage: fault_child writer|migrate-and-stall|hold-lock|guard-as-nobody DB [VERSION]\n",
             stderr);
  return 2;
}
