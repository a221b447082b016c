// Scripted measurements of the framework with real pages (run it inside the
// test desktop: tests/env/desktop run -- build/bench/bench_framework):
//   1. the round trip of a command call from a page (p50, p99);
//   2. "audio_chunk" events of 4800 floats at 10 Hz to three windows: the
//      emitting thread's cost per event and the delivery latency per page;
//   3. whether a hidden main window's timers and event delivery slow down;
//   4. a recording's way into the page and back: the samples reply of 3 s
//      and 60 s at 16 kHz (a scheme response, which WebKit hands to the page
//      in small chunks, so it grows with the bytes) and the upload of 60 s
//      as 16-bit PCM (a raw request body);
//   5. the frontmost-application lookup: the first one for the window in
//      front (its desktop entry found, its icon drawn), the ones after it,
//      and the get_current_app_info round trip from a page;
//   6. an event to the main page after a quiet, when the pages rest (no
//      question of theirs waits, so the event wakes them in a script),
//      against one 200 ms later, when they ask: the delivery latency of
//      each, from the emit to the page's listener, and on from there to the
//      pill's page through the main page's emit_to (p50, max, and the
//      difference of the two in each round).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "commands/command_table.h"
#include "framework/binary_reply.h"
#include "framework/dispatcher.h"
#include "page_clock.h"
#include "platform/frontmost_app.h"
#include "support/live_app.h"
#include "utils/float_format.h"

using lorvo::testing::LiveApp;
using lorvo::testing::pump_until;
using json = nlohmann::ordered_json;

namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void invoke_round_trip(LiveApp& live) {
  auto out = live.run("main", R"JS(
    const rt = window.__LORVO__;
    for (let i = 0; i < 200; i++) await rt.invoke("get_hotkey_strategy", {});
    const t = [];
    for (let i = 0; i < 2000; i++) {
      const s = performance.now();
      await rt.invoke("get_hotkey_strategy", {});
      t.push(performance.now() - s);
    }
    return t;
  )JS",
                      std::chrono::seconds(120));
  auto times = json::parse(out).get<std::vector<double>>();
  std::printf("invoke round trip (get_hotkey_strategy, %zu calls): p50 %.3f ms, p99 %.3f ms\n",
              times.size(), percentile(times, 0.5), percentile(times, 0.99));
}

const char* kCollector = R"JS(
  window.latency = [];
  const rt = window.__LORVO__;
  const id = rt.addListener("audio_chunk", (m) => window.latency.push(Date.now() - m.payload.sentAtMs));
  await rt.invoke("plugin:event|listen", {event: "audio_chunk", handler: id});
  return true;
)JS";

json chunk_payload(int n, double sent_at_ms) {
  json samples = json::array();
  for (int i = 0; i < 4800; ++i)
    samples.push_back(lorvo::utils::json_f32(static_cast<float>(std::sin(n * 4800 + i) * 0.5)));
  return json{{"samples", std::move(samples)}, {"sampleRate", 48000}, {"sentAtMs", sent_at_ms}};
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void audio_chunks(LiveApp& live) {
  for (const char* label : {"main", "pill-overlay", "toast-overlay"}) live.run(label, kCollector);
  constexpr int kEvents = 50;
  std::vector<double> build_ms, emit_ms;
  std::atomic<bool> done{false};
  std::thread emitter([&] {
    for (int n = 0; n < kEvents; ++n) {
      auto t0 = std::chrono::steady_clock::now();
      auto payload = chunk_payload(n, 0);
      auto t1 = std::chrono::steady_clock::now();
      payload["sentAtMs"] = now_ms();
      live.app().emit("audio_chunk", payload);
      auto t2 = std::chrono::steady_clock::now();
      build_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      emit_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100));
    }
    done = true;
  });
  pump_until([&] { return done.load(); }, std::chrono::seconds(30));
  emitter.join();
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  std::printf("audio_chunk 4800 floats at 10 Hz to 3 windows (%d events):\n", kEvents);
  std::printf(
      "  building the payload: p50 %.3f ms; emit (serialise + queue): p50 %.3f ms, p99 %.3f ms\n",
      percentile(build_ms, 0.5), percentile(emit_ms, 0.5), percentile(emit_ms, 0.99));
  for (const char* label : {"main", "pill-overlay", "toast-overlay"}) {
    auto lat = json::parse(live.run(label, "return window.latency;")).get<std::vector<double>>();
    std::printf("  delivered to %s: %zu events, latency p50 %.1f ms, p99 %.1f ms\n", label,
                lat.size(), percentile(lat, 0.5), percentile(lat, 0.99));
  }
}

// Ticks of a 10 ms page timer and native events sent at 100 Hz, counted over
// `seconds` in the main page.
std::pair<double, double> rates(LiveApp& live, int seconds) {
  live.run("main", R"JS(
    window.ticks = 0; window.events = 0;
    clearInterval(window.tickTimer);
    window.tickTimer = setInterval(() => window.ticks++, 10);
    if (!window.tickListener) {
      const rt = window.__LORVO__;
      window.tickListener = rt.addListener("bench_tick", () => window.events++);
      await rt.invoke("plugin:event|listen", {event: "bench_tick", handler: window.tickListener});
    }
    return true;
  )JS");
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    while (!stop) {
      live.app().emit("bench_tick", nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  pump_until([] { return false; }, std::chrono::seconds(seconds));
  stop = true;
  ticker.join();
  auto counts = json::parse(live.run("main", "return [window.ticks, window.events];"));
  return {counts[0].get<double>() / seconds, counts[1].get<double>() / seconds};
}

void hidden_main(LiveApp& live) {
  auto main = live.app().window("main");
  auto [visible_ticks, visible_events] = rates(live, 3);
  (void)main->hide();
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  auto state = live.run("main", "return document.visibilityState;");
  auto [hidden_ticks, hidden_events] = rates(live, 5);
  (void)main->show();
  std::printf(
      "main window visible: timer %.0f ticks/s, events %.0f/s; hidden (%s): timer %.0f ticks/s, "
      "events %.0f/s\n",
      visible_ticks, visible_events, state.c_str(), hidden_ticks, hidden_events);
}

// The product's commands plus a recording of `count` samples and a sink for
// raw bodies.
lorvo::commands::CommandTable table_with_recordings() {
  auto table = lorvo::commands::build_command_table();
  table.add_sync("bench_recording",
                 [](lorvo::commands::Context& ctx) -> lorvo::Result<lorvo::commands::json> {
                   auto count = ctx.arg<uint32_t>("count");
                   if (!count) return lorvo::fail(count.error());
                   std::vector<float> values(*count);
                   for (uint32_t i = 0; i < *count; ++i)
                     values[i] = static_cast<float>(std::sin(i * 0.01) * 0.5);
                   return lorvo::commands::samples_reply(values, 16000);
                 });
  table.add_sync("bench_upload",
                 [](lorvo::commands::Context& ctx) -> lorvo::Result<lorvo::commands::json> {
                   return lorvo::commands::json(ctx.call().body.size());
                 });
  return table;
}

void recordings(LiveApp& live) {
  auto out = live.run("main", R"JS(
    const rt = window.__LORVO__;
    const result = {};
    const time = async (name, call) => {
      const t = [];
      for (let i = 0; i < 12; i++) {
        const s = performance.now();
        await call();
        t.push(performance.now() - s);
      }
      t.sort((a, b) => a - b);
      result[name] = t[t.length >> 1];
    };
    for (const seconds of [3, 60]) {
      const count = seconds * 16000;
      await time(`samples reply of ${seconds} s`, () => rt.invoke("bench_recording", {count}));
    }
    const pcm = new Uint8Array(60 * 16000 * 2);
    await time("upload 60 s of 16-bit PCM", () => rt.invoke("bench_upload", pcm, {headers: {}}));
    return result;
  )JS",
                      std::chrono::seconds(300));
  const json times = json::parse(out);
  for (const auto& [name, ms] : times.items())
    std::printf("%s: p50 %.1f ms\n", name.c_str(), ms.get<double>());
}

void frontmost_app(LiveApp& live) {
  auto time_one = [] {
    auto start = std::chrono::steady_clock::now();
    auto info = lorvo::platform::get_current_app_info();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return info ? ms : NAN;
  };
  double first = time_one();
  std::vector<double> next;
  for (int i = 0; i < 200; ++i) next.push_back(time_one());
  std::printf(
      "frontmost application lookup: first for the window %.2f ms, after it p50 %.3f ms, p99 %.3f "
      "ms\n",
      first, percentile(next, 0.5), percentile(next, 0.99));
  auto out = live.run("main", R"JS(
    const rt = window.__LORVO__;
    const t = [];
    for (let i = 0; i < 200; i++) {
      const s = performance.now();
      await rt.invoke("get_current_app_info", {});
      t.push(performance.now() - s);
    }
    return t;
  )JS",
                      std::chrono::seconds(120));
  auto times = json::parse(out).get<std::vector<double>>();
  std::printf("get_current_app_info round trip (%zu calls): p50 %.3f ms, p99 %.3f ms\n",
              times.size(), percentile(times, 0.5), percentile(times, 0.99));
}

// Beyond the channel's quiet, after which no page's question waits.
constexpr auto kPastTheQuiet = std::chrono::milliseconds(6000);

// Each page notes [rested, wall clock less the emit's] for every event of
// `name` it hears; the main page hands each on to the pill's page, as it
// starts a dictation.
constexpr const char* kWakeCollector = R"JS(
    window.wall = wall;
    window.heard = [];
    const rt = window.__LORVO__;
    const id = rt.addListener(NAME, (m) => {
      window.heard.push([m.payload.rested, window.wall() - m.payload.sentAtMs]);
      if (NAME === "bench_wake")
        rt.invoke("plugin:event|emit_to", {target: "pill-overlay", event: "bench_relay", payload: m.payload});
    });
    await rt.invoke("plugin:event|listen", {event: NAME, handler: id});
    return true;
)JS";

// The pairs of one page: at rest, asking, and at rest less asking in each
// round (the page's clock reads both with the same offset).
void print_wakes(const char* what, const std::string& heard) {
  std::vector<double> rested, asking, extra;
  for (const auto& event : json::parse(heard)) {
    (event[0].get<bool>() ? rested : asking).push_back(event[1].get<double>());
    if (!event[0].get<bool>() && rested.size() == asking.size())
      extra.push_back(rested.back() - asking.back());
  }
  std::printf(
      "  %s (%zu rounds): at rest p50 %.2f ms, max %.2f ms; asking p50 %.2f ms, max %.2f ms; "
      "at rest less asking in the same round p50 %.2f ms\n",
      what, rested.size(), percentile(rested, 0.5), percentile(rested, 1), percentile(asking, 0.5),
      percentile(asking, 1), percentile(extra, 0.5));
}

void rested_events(LiveApp& live) {
  for (auto [label, name] : {std::pair{"main", "bench_wake"}, {"pill-overlay", "bench_relay"}}) {
    std::string script = std::string(lorvo::bench::kPageClock) + kWakeCollector;
    for (auto at = script.find("NAME"); at != std::string::npos; at = script.find("NAME"))
      script.replace(at, 4, json(name).dump());
    live.run(label, script);
  }
  constexpr int kRounds = 30;
  for (int n = 0; n < kRounds; ++n) {
    pump_until([] { return false; }, kPastTheQuiet);
    live.app().emit("bench_wake", json{{"rested", true}, {"sentAtMs", now_ms()}});
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    live.app().emit("bench_wake", json{{"rested", false}, {"sentAtMs", now_ms()}});
    pump_until([] { return false; }, std::chrono::milliseconds(200));
  }
  std::printf("events after a quiet of %lld s, at rest, against events 200 ms later:\n",
              static_cast<long long>(kPastTheQuiet.count() / 1000));
  print_wakes("emit -> the main page", live.run("main", "return window.heard;"));
  print_wakes("emit -> the main page -> its emit_to the pill's page",
              live.run("pill-overlay", "return window.heard;"));
}

}  // namespace

int main(int argc, char** argv) {
  LiveApp live(table_with_recordings());
  // As the application declares it: kept at full speed while hidden, unless
  // the run asks to see WebKit's default.
  bool throttled = argc > 1 && std::string(argv[1]) == "--webkit-default";
  live.open("main", "index.html", true, !throttled);
  live.open("pill-overlay", "overlay.html?pill-overlay=1");
  live.open("toast-overlay", "overlay.html?toast-overlay=1");
  invoke_round_trip(live);
  audio_chunks(live);
  hidden_main(live);
  recordings(live);
  frontmost_app(live);
  rested_events(live);
  return 0;
}
