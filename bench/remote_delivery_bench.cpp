// Delivery round trip on loopback: one final text from a sender command to
// the receiver's acknowledgement (connect, hello, text, ack), as the user
// waits for it. Reports p50 and p99 over the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "db/migrations.h"
#include "state/database.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "system/remote/paired_device_store.h"
#include "system/remote/receiver.h"
#include "system/remote/receiver_state.h"
#include "system/remote/sender.h"

namespace {

using namespace lorvo;

// Measures delivery between two complete nodes in one process, each with its own temporary
// database, device store and receiver state. The desk node starts listening first, because the
// laptop needs its device id, port and pairing code to pair. Pairing happens once, and the timed
// loop then sends texts one at a time, each waiting for its callback before the next begins.
struct Node {
  explicit Node(const std::string& host) {
    auto path = dir.path() / "lorvo.db";
    (void)db::run_migrations(path);
    auto opened = state::open_database(db::PoolOptions::for_file(path));
    if (!opened) std::abort();
    store = system::remote::pool_device_store((*opened)->pool());
    receiver = std::make_shared<state::RemoteReceiverState>(host);
  }
  ~Node() { receiver->stop(); }
  // Declared first so that it is destroyed last, after this node has dropped its store and
  // receiver.
  testing::TempDir dir;
  testing::FakeApp app;
  std::shared_ptr<system::remote::PairedDeviceStore> store;
  std::shared_ptr<state::RemoteReceiverState> receiver;
};

void BM_RemoteDeliveryRoundTrip(benchmark::State& bench) {
  Node desk("desk"), laptop("laptop");
  system::remote::ReceiverLimits limits;
  limits.bind_host = "127.0.0.1";
  auto status =
      system::remote::start_receiver(desk.app, desk.receiver, desk.store, std::nullopt, limits);
  if (!status) std::abort();
  std::promise<Result<system::remote::PairedRemoteDevice>> paired;
  system::remote::pair_with_receiver(
      laptop.app, laptop.receiver, laptop.store,
      {status->device_id, "Desk", "linux", "127.0.0.1:" + std::to_string(*status->port),
       status->pairing_code},
      [&](Result<system::remote::PairedRemoteDevice> r) { paired.set_value(std::move(r)); });
  // Blocks until the callback has run, which keeps pairing out of the samples and the captured
  // promise alive.
  if (!paired.get_future().get()) std::abort();

  std::vector<double> micros;
  for (auto _ : bench) {
    // A promise can be fulfilled only once, so each delivery needs its own.
    std::promise<Status> done;
    auto start = std::chrono::steady_clock::now();
    system::remote::deliver_final_text(laptop.app, laptop.receiver, laptop.store, status->device_id,
                                       "hello there", "test",
                                       [&](Status s) { done.set_value(std::move(s)); });
    if (!done.get_future().get()) std::abort();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    bench.counters["p50_us"] = micros[micros.size() / 2];
    // With 500 samples p50 reads index 250 and p99 index 495, leaving four slower samples above
    // it.
    bench.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
// A fixed count stops the library from rerunning the function, pairing included, to find one.
BENCHMARK(BM_RemoteDeliveryRoundTrip)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace
