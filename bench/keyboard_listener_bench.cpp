// Latency of the global keyboard path on the test desktop, with the real
// listener child and XTest key presses:
//  - press_to_keys_held: from an XTest press to the "keys_held" event that
//    reports it (p50 and p99 over 1000 presses);
//  - grabbed_press_replay: from an XTest press of a grabbed key that is not
//    swallowed to its arrival in the focused window, against
//    plain_press_delivery, the same press with no listener.
// Run: tests/env/desktop run -- build/bench/keyboard_listener_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/linux/keyboard/listener_child_mode.h"
#include "platform/linux/keyboard/x_desk.h"
#include "support/fake_app.h"
#include "system/keyboard/key_listener.h"

namespace {

using Clock = std::chrono::steady_clock;
using lorvo::testing::keyboard::KeyProbe;
using lorvo::testing::keyboard::Typist;

// Counts "keys_held" events and lets a caller wait for the next one.
class CountingApp : public lorvo::testing::FakeApp {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json&) override {
    if (event != "keys_held") return;
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool wait_past(size_t seen) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t count_ = 0;
};

void report_percentiles(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Starts the listener and waits until its child reports keys.
bool start_listening(lorvo::system::keyboard::KeyListener& listener, CountingApp& app,
                     Typist& typist) {
  if (!listener.start(app)) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    size_t seen = app.count();
    typist.tap("F12");
    if (app.wait_past(seen)) return true;
  }
  return false;
}

void press_to_keys_held(benchmark::State& state) {
  CountingApp app;
  Typist typist;
  lorvo::system::keyboard::KeyListener listener;
  if (!start_listening(listener, app, typist))
    return state.SkipWithError("the listener did not start");
  std::vector<double> micros;
  for (auto _ : state) {
    size_t seen = app.count();
    auto start = Clock::now();
    typist.key("KeyA", true);
    if (!app.wait_past(seen)) return state.SkipWithError("no keys_held");
    auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    seen = app.count();
    typist.key("KeyA", false);
    app.wait_past(seen);
  }
  listener.stop();
  report_percentiles(state, std::move(micros));
}

// The time from an XTest press of Space (Control Right held) to its arrival
// in the focused probe window.
void measure_delivery(benchmark::State& state, KeyProbe& probe, Typist& typist) {
  Display* display = probe.display();
  unsigned space = lorvo::testing::keyboard::keycode_of(display, "Space");
  std::vector<double> micros;
  typist.key("ControlRight", true);
  for (auto _ : state) {
    auto start = Clock::now();
    typist.key("Space", true);
    bool arrived = false;
    while (!arrived && Clock::now() - start < std::chrono::seconds(5)) {
      while (!arrived && XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        arrived = e.type == KeyPress && e.xkey.keycode == space;
      }
    }
    auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    if (!arrived) return state.SkipWithError("the press never reached the window");
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    typist.key("Space", false);
  }
  typist.key("ControlRight", false);
  report_percentiles(state, std::move(micros));
}

void grabbed_press_replay(benchmark::State& state) {
  CountingApp app;
  KeyProbe probe;
  Typist typist;
  lorvo::system::keyboard::KeyListener listener;
  // Control Right + Space activates the grab of Control + Space, which the
  // swallowing state then replays: [ControlLeft, Space] is the hotkey.
  listener.sync_combos({{"ControlLeft", "Space"}});
  if (!start_listening(listener, app, typist))
    return state.SkipWithError("the listener did not start");
  measure_delivery(state, probe, typist);
  listener.stop();
}

void plain_press_delivery(benchmark::State& state) {
  KeyProbe probe;
  Typist typist;
  measure_delivery(state, probe, typist);
}

}  // namespace

BENCHMARK(press_to_keys_held)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(grabbed_press_replay)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_press_delivery)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
