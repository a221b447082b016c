// Throughput and tail latency of the agent API: 50 concurrent clients, each
// sending requests one after another (one connection per request, as the
// server serves one request per connection) against a page that answers at
// once. Reports requests per second and p50/p99 latency:
//   tests/env/desktop run -- build/bench/bench_agent_api
#include <utility>

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "system/agent_api/agent_api.h"

namespace {

namespace asio = boost::asio;
namespace agent_api = lorvo::system::agent_api;

constexpr int kClients = 50;
// With 50 clients this makes 10000 requests per iteration, so the three iterations below gather
// 30000 latencies.
constexpr int kRequestsPerClient = 200;

// The page: every request is answered as soon as it is handed over.
class AnsweringApp : public lorvo::testing::FakeApp {
 public:
  // Responds within the call that delivers the request, on the caller's thread, so the figures
  // hold the server's own cost and no page work.
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json& payload) override {
    (void)agent_api::respond(payload["id"].get<std::string>(), 200, "{\"ok\":true}");
  }
};

void BM_AgentApiConcurrentClients(benchmark::State& state) {
  lorvo::testing::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  AnsweringApp app;
  // Has to come after XDG_CONFIG_HOME is set: the endpoint file with the token is read back below
  // from under that folder.
  auto port = agent_api::start_inner(app);
  if (!port) {
    state.SkipWithError(port.error().c_str());
    return;
  }
  std::ifstream in(dir.path() / "com.lorvo.desktop" / agent_api::kEndpointFileName);
  std::stringstream text;
  text << in.rdbuf();
  // If the endpoint file could not be opened, text is empty and parse throws, so no run starts
  // without a token.
  std::string token = nlohmann::ordered_json::parse(text.str())["token"];
  std::string request = "GET /v1/state HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";

  std::vector<double> latencies;
  size_t failures = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Each client thread writes only to its own slot, and both vectors get their full size before
    // a thread starts, so no lock is needed.
    std::vector<std::vector<double>> per_client(kClients);
    std::vector<size_t> failed(kClients, 0);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      // c is copied because the loop goes on changing it; the rest is held by reference and
      // outlives the threads, which are joined below.
      clients.emplace_back([&, c] {
        asio::io_context io;
        for (int i = 0; i < kRequestsPerClient; ++i) {
          auto t0 = std::chrono::steady_clock::now();
          boost::system::error_code ec;
          asio::ip::tcp::socket socket(io);
          socket.connect({asio::ip::address_v4::loopback(), *port}, ec);
          if (!ec) asio::write(socket, asio::buffer(request), ec);
          std::string raw;
          // Reads until the server closes the connection, so ec normally ends as end of file and
          // can't tell success; the status line does. After a failed connect raw stays empty and
          // the request counts as failed, its time still among the latencies.
          asio::read(socket, asio::dynamic_buffer(raw), ec);
          if (raw.rfind("HTTP/1.1 200 ", 0) != 0) ++failed[c];
          per_client[c].push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                  .count());
        }
      });
    }
    for (auto& t : clients) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& v : per_client) latencies.insert(latencies.end(), v.begin(), v.end());
    for (size_t f : failed) failures += f;
  }
  std::sort(latencies.begin(), latencies.end());
  // Picks the sorted value at a truncated index: with 30000 latencies p99 is 0.99 * 29999, entry
  // 29699.
  auto at = [&](double p) {
    return latencies[std::min(latencies.size() - 1, size_t(p * (latencies.size() - 1)))];
  };
  state.counters["requests_per_s"] = double(latencies.size()) / seconds;
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["failed"] = double(failures);
}
// Real time, since the benchmark's own thread mostly waits in join while the clients work.
BENCHMARK(BM_AgentApiConcurrentClients)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
