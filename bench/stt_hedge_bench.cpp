// Tail latency of the speech-to-text upload when one answer in ten stalls:
// 200 requests to the loopback fake over TLS, hedged against unhedged. The
// delays are the product's scaled down by ten with their ratio kept: a 10 s
// stall becomes 1 s, the 5 s hedge 500 ms, the 20 s time-out 2 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>

#include "fakes/loopback_http_server.h"
#include "fakes/test_ca.h"
#include "system/http/shared_clients.h"
#include "system/stt/groq_stt.h"

using namespace std::chrono_literals;
using lorvo::fakes::HttpAction;
using lorvo::fakes::LoopbackHttpServer;

namespace {

constexpr int kRequests = 200;
constexpr auto kStall = 1000ms;
constexpr auto kHedge = 500ms;
constexpr auto kTimeout = 2000ms;

std::string silence_base64(size_t samples) {
  // Zero samples encode as runs of "A".
  size_t bytes = samples * 2;
  const size_t whole = 4 * (bytes / 3);
  std::string out(whole + (bytes % 3 == 0 ? 0 : 4), 'A');
  // One byte left over ends "AA==", two end "AAA=".
  if (bytes % 3 == 1) out[whole + 2] = '=';
  if (bytes % 3 != 0) out[whole + 3] = '=';
  return out;
}

void BM_TranscriptionTailLatency(benchmark::State& state) {
  const bool hedged = state.range(0) != 0;
  lorvo::fakes::trust_test_ca();
  std::atomic<int> received{0};
  // Every tenth request the server receives answers only after the stall.
  LoopbackHttpServer server(
      [&](const lorvo::fakes::HttpRequest&) {
        int n = ++received;
        return HttpAction::json(200, R"({"text":"ok"})", n % 10 == 1 ? kStall : 0ms);
      },
      LoopbackHttpServer::Transport::kHttps);

  auto warm = lorvo::system::http::groq_client_options();
  auto cold = lorvo::system::http::groq_cold_client_options();
  warm.request_timeout = cold.request_timeout = kTimeout;
  lorvo::system::stt::SttEndpoint ep;
  ep.api_base = server.base_url();
  ep.warm = *lorvo::system::http::HttpClient::create(warm);
  ep.cold = *lorvo::system::http::HttpClient::create(cold);
  ep.hedge_delay = hedged ? std::chrono::milliseconds(kHedge) : std::chrono::milliseconds(3600s);

  lorvo::system::stt::SttArguments args;
  args.api_key = "bench";
  args.model = "whisper-large-v3-turbo";
  args.audio_base64 = silence_base64(16000 * 5);
  args.sample_rate = 16000;

  std::vector<double> latencies;
  for (auto _ : state) {
    latencies.clear();
    for (int i = 0; i < kRequests; ++i) {
      auto started = std::chrono::steady_clock::now();
      auto r = lorvo::system::stt::groq_stt_with_timing(args, ep);
      auto ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      latencies.push_back(ms);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p90_ms"] = at(0.90);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = latencies.back();
  state.counters["server_requests"] = received.load();
}

}  // namespace

BENCHMARK(BM_TranscriptionTailLatency)
    ->ArgName("hedged")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
