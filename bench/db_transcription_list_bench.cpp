// History pages over a large history: transcription_list's statement and row
// mapping on a million rows, at the first page, in the middle and at the end,
// with the schema at version 68 (no index on timestamp) and at the current
// version (idx_transcriptions_timestamp); a jump straight to a page, and
// paging forward or back from there as the history page does; and the count.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "db/migrations.h"
#include "db/pool.h"
#include "db/transcription_queries.h"

namespace {
namespace fs = std::filesystem;
using namespace lorvo;

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kPage = 20;

struct History {
  fs::path dir;
  std::shared_ptr<db::Pool> pool;
  ~History() {
    pool.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// One file per schema version, filled once per process.
History& history(int64_t version) {
  static std::map<int64_t, std::unique_ptr<History>> files;
  auto& slot = files[version];
  if (slot) return *slot;
  slot = std::make_unique<History>();
  std::string pattern = (fs::temp_directory_path() / "lorvo-bench-XXXXXX").string();
  slot->dir = ::mkdtemp(pattern.data());
  fs::path path = slot->dir / "lorvo.db";
  db::MigrateOptions options;
  options.up_to = version;
  if (auto r = db::run_migrations(path, options); !r) throw std::runtime_error(r.error());
  slot->pool = *db::Pool::open(db::PoolOptions::for_file(path));
  auto conn = slot->pool->acquire();
  auto tx = (*conn)->begin_immediate();
  std::string text(180, 'w');
  for (int64_t i = 0; i < kRows; ++i) {
    // Timestamps out of insertion order, as edits and imports leave them.
    int64_t timestamp = 1'700'000'000'000 + (i * 7919) % kRows * 1000;
    auto r = (*conn)->execute(
        "INSERT INTO transcriptions (id, transcript, timestamp, raw_transcript, audio_path, "
        "audio_duration_ms,"
        " transcription_mode, warnings_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'api', '[\"slow\"]')",
        {"t-" + std::to_string(i), text, timestamp, text,
         "/data/transcription-audio/t-" + std::to_string(i) + ".wav", int64_t{4200}});
    if (!r) throw std::runtime_error(r.error().to_string());
  }
  (void)tx->commit();
  (void)(*conn)->execute_script("ANALYZE");
  return *slot;
}

void BM_TranscriptionListPage(benchmark::State& state) {
  int64_t version = state.range(0);
  int64_t offset = state.range(1);
  auto& h = history(version);
  for (auto _ : state) {
    auto page = db::transcription_queries::fetch_transcriptions(*h.pool, kPage, offset);
    if (!page || page->size() != static_cast<size_t>(std::min(kPage, kRows - offset)))
      state.SkipWithError("page failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetLabel(version >= 69 ? "with timestamp index" : "no timestamp index");
}

// The pages after `state.range(1)`, one after the other, as a caller paging
// forward asks for them (the first page of each run of 50 is not timed).
void BM_TranscriptionListForward(benchmark::State& state) {
  auto& h = history(state.range(0));
  const int64_t start = state.range(1);
  constexpr int64_t kRun = 50;
  int64_t page = kRun;
  for (auto _ : state) {
    if (page == kRun) {
      state.PauseTiming();
      (void)db::transcription_queries::fetch_transcriptions(*h.pool, kPage, start);
      page = 1;
      state.ResumeTiming();
    }
    auto rows = db::transcription_queries::fetch_transcriptions(*h.pool, kPage, start + page * kPage);
    if (!rows || rows->size() != static_cast<size_t>(kPage)) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(rows);
    ++page;
  }
}

// The pages before `state.range(1)`, one after the other, as a caller paging
// back from a page it jumped to asks for them (the jump itself is not timed).
void BM_TranscriptionListBackward(benchmark::State& state) {
  auto& h = history(state.range(0));
  const int64_t start = state.range(1);
  constexpr int64_t kRun = 50;
  int64_t page = kRun;
  for (auto _ : state) {
    if (page == kRun) {
      state.PauseTiming();
      (void)db::transcription_queries::fetch_transcriptions(*h.pool, kPage, start);
      page = 1;
      state.ResumeTiming();
    }
    auto rows =
        db::transcription_queries::fetch_transcriptions(*h.pool, kPage, start - page * kPage);
    if (!rows || rows->size() != static_cast<size_t>(kPage)) state.SkipWithError("page failed");
    benchmark::DoNotOptimize(rows);
    ++page;
  }
}

void BM_TranscriptionCount(benchmark::State& state) {
  auto& h = history(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(db::transcription_queries::count_transcriptions(*h.pool));
}

int64_t latest() {
  return static_cast<int64_t>(db::migrations().size());
}

void pages(benchmark::internal::Benchmark* b) {
  for (int64_t version : {int64_t{68}, latest()})
    for (int64_t offset : {int64_t{0}, kRows / 2, kRows - kPage}) b->Args({version, offset});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TranscriptionListPage)->Apply(pages);
BENCHMARK(BM_TranscriptionListForward)
    ->Args({latest(), 0})
    ->Args({latest(), kRows - 60 * kPage})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscriptionListBackward)
    ->Args({latest(), kRows - kPage})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranscriptionCount)->Arg(68)->Arg(latest())->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
