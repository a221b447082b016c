// Capture benchmarks on a real PulseAudio daemon of the benchmark's own:
//  - chunk latency: from a block of samples entering a pipe source to the
//    "audio_chunk" event that carries it leaving for the pages (the
//    application's emit), with the microphone streaming in real time;
//  - recording CPU: process CPU time of one recording at 48 kHz through the
//    commands, events included (60 s; LORVO_BENCH_SECONDS shortens it).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <condition_variable>

#include "commands/command_table.h"
#include "framework/dispatcher.h"
#include "platform/linux/audio/pulse_test_env.h"
#include "support/fake_app.h"
#include "system/recording_manager.h"

namespace {

using lorvo::testing::PrivatePulse;
using Clock = std::chrono::steady_clock;

// An application that drops events but notes when a chunk holding a marker
// sample went out.
class TimingApp : public lorvo::testing::FakeApp {
 public:
  // Looks for the marker by its level: 16000 of a full scale of 32768 is about 0.49, above the 0.4
  // limit, while silence stays at 0. The scan stops at the first such sample, so the time noted is
  // that of the event, not of the sample's place in it.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    ++events;
    if (event != "audio_chunk") return;
    for (const auto& v : payload["samples"]) {
      if (v.is_number() && v.get<double>() > 0.4) {
        std::lock_guard lock(mutex);
        marker_seen = Clock::now();
        cv.notify_all();
        return;
      }
    }
  }
  std::atomic<size_t> events{0};
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex; empty from a reset until the next marker goes out.
  std::optional<Clock::time_point> marker_seen;
};

// Writes 10 ms blocks in real time: silence, or a marker block on request.
class RealTimeWriter {
 public:
  // A block is a hundredth of a second of mono samples: 480 at 48000, or 960 bytes.
  RealTimeWriter(const std::string& fifo, unsigned rate) : block_(rate / 100) {
    thread_ = std::thread([this, fifo] {
      // Opening a pipe for writing waits for a reader, which is why it happens on the thread and
      // not in the constructor.
      int fd = ::open(fifo.c_str(), O_WRONLY);
      std::vector<int16_t> silence(block_, 0), marker(block_, 16000);
      auto next = Clock::now();
      while (!stop_ && fd >= 0) {
        // The exchange takes the request and clears it in one step, so one mark() gives one marker
        // block.
        bool mark = mark_.exchange(false);
        if (mark) {
          std::lock_guard lock(mutex_);
          // Stamped before the write, so time spent getting the block into the pipe counts as
          // latency, but the wait for the next 10 ms slot does not.
          marked_at_ = Clock::now();
        }
        const auto& block = mark ? marker : silence;
        if (::write(fd, block.data(), block.size() * 2) < 0) break;
        // Advances from the planned time and not from now, so late wake-ups don't add up and slow
        // the stream.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
      if (fd >= 0) ::close(fd);
    });
  }
  ~RealTimeWriter() {
    // The thread uses the members, so it is joined before they are destroyed; it checks stop_ once
    // per block.
    stop_ = true;
    thread_.join();
  }
  void mark() { mark_ = true; }
  std::optional<Clock::time_point> marked_at() {
    for (int i = 0; i < 100 && mark_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex_);
    return marked_at_;
  }

 private:
  size_t block_;
  std::atomic<bool> stop_{false}, mark_{false};
  std::mutex mutex_;
  std::optional<Clock::time_point> marked_at_;
  std::thread thread_;
};

lorvo::Result<nlohmann::ordered_json> call(const lorvo::commands::CommandTable& table,
                                           lorvo::framework::AppHandle& app, const char* name) {
  return lorvo::testing::call_command(table, app, name);
}

void BM_ChunkLatency(benchmark::State& state) {
  PrivatePulse pulse;
  pulse.use_for_process();
  // The format has to match the writer's blocks: with two channels the same 480 samples would last
  // 5 ms, not 10.
  std::string fifo = pulse.add_pipe_source("mic", "Bench_Microphone", "s16le", 48000, 1);
  TimingApp app;
  app.state().manage<lorvo::platform::audio::Recorder>(lorvo::system::RecordingManager::create());
  auto table = lorvo::commands::build_command_table();
  RealTimeWriter writer(fifo, 48000);
  if (!call(table, app, "start_recording")) return state.SkipWithError("start_recording failed");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (auto _ : state) {
    {
      std::lock_guard lock(app.mutex);
      // Cleared before the mark is asked for, or the last round's sighting would end the wait at
      // once.
      app.marker_seen.reset();
    }
    writer.mark();
    auto sent = writer.marked_at();
    std::unique_lock lock(app.mutex);
    // The condition is checked before waiting too, so a marker that went out before this point is
    // not missed.
    bool seen =
        app.cv.wait_for(lock, std::chrono::seconds(2), [&] { return app.marker_seen.has_value(); });
    if (!seen || !sent) {
      lock.unlock();
      state.SkipWithError("the marker never reached an event");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*app.marker_seen - *sent).count());
    // Released before the pause, because emit takes the same mutex when a further chunk holds
    // marker samples.
    lock.unlock();
    // Let the marker's chunk and the one after it pass before the next mark.
    std::this_thread::sleep_for(std::chrono::milliseconds(137));
  }
  (void)call(table, app, "stop_recording");
}
BENCHMARK(BM_ChunkLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// CPU time of all threads of this process, so the feeder and the scan in emit count as well.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_RecordingCpu48k(benchmark::State& state) {
  int seconds = 60;
  // Text that is not a number gives 0, which is raised to 1 second.
  if (const char* s = std::getenv("LORVO_BENCH_SECONDS")) seconds = std::max(1, std::atoi(s));
  PrivatePulse pulse;
  pulse.use_for_process();
  std::string fifo = pulse.add_pipe_source("mic", "Bench_Microphone", "s16le", 48000, 2);
  std::vector<int16_t> signal(static_cast<size_t>(seconds) * 48000 * 2);
  // Fills the odd samples only: one channel carries a 220 Hz tone and the other stays silent. Its
  // peak, 8000 of 32768 or about 0.24, stays under the marker limit.
  for (size_t i = 0; i < signal.size() / 2; ++i)
    signal[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 220 / 48000));
  TimingApp app;
  app.state().manage<lorvo::platform::audio::Recorder>(lorvo::system::RecordingManager::create());
  auto table = lorvo::commands::build_command_table();
  for (auto _ : state) {
    if (!call(table, app, "start_recording")) return state.SkipWithError("start_recording failed");
    // Taken after start_recording has returned, so starting up is left out while stop_recording,
    // which returns the samples, is included.
    double cpu0 = process_cpu_seconds();
    auto wall0 = Clock::now();
    {
      // 48000 * 4 is the bytes in one second of this format: two channels of two bytes each.
      lorvo::testing::PipeFeeder feeder(fifo, lorvo::testing::as_bytes(signal), 48000 * 4, 4);
      feeder.wait();
    }
    auto stopped = call(table, app, "stop_recording");
    double cpu = process_cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    if (!stopped) return state.SkipWithError("stop_recording failed");
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["samples"] = static_cast<double>((*stopped)["samples"].size());
    state.counters["events"] = static_cast<double>(app.events.load());
  }
}
// One iteration, as each would overwrite the counters and events is never set back to zero.
BENCHMARK(BM_RecordingCpu48k)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
