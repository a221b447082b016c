// The diagnostics export's sanitiser on logs of the size the log cap allows:
// an ordinary day of dictation, and the same with one preview value that
// never closes (the case that used to exhaust the regular-expression engine).
// Bytes per second should stay flat as the log grows: the work is linear.
#include <benchmark/benchmark.h>

#include <string>

#include "utils/log_sanitizer.h"

namespace {

constexpr const char* kPrefix = "[2025-06-01][14:03:07.123][INFO][desktop_lib::app] ";

std::string day_of_logs(size_t bytes, bool unterminated_preview) {
  std::string log;
  for (int i = 0; log.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    log.append(kPrefix).append("Processed transcript: a few dictated words ").append(n).append("\n");
    log.append(kPrefix)
        .append("Received transcript: {\"len\": 40, \"preview\": \"words ")
        .append(n)
        .append("\"}\n");
    for (int k = 0; k < 8; ++k)
      log.append(kPrefix).append("tick ").append(std::to_string(k)).append(" of an ordinary line\n");
    if (unterminated_preview && i == 10)
      log.append(kPrefix)
          .append("Received transcript: {\"preview\": \"")
          .append(200000, 'w')
          .append("\n");
  }
  return log;
}

void BM_Sanitize(benchmark::State& state) {
  const std::string log = day_of_logs(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(lorvo::utils::log_sanitizer::sanitize_log_content(log));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(log.size()));
}

}  // namespace

BENCHMARK(BM_Sanitize)
    ->ArgsProduct({{1 << 20, 4 << 20, 10 << 20}, {0, 1}})
    ->ArgNames({"bytes", "unterminated"})
    ->Unit(benchmark::kMillisecond);
