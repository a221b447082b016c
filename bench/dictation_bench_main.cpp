// Dictation latency as the user feels it: from the release of the hotkey to
// the text's arrival in the target application's entry (the entry's own
// note of its last change), with the fake
// cloud service answering at once. The page's own clock splits it into the
// hotkey's way to the page (the "keys_held" release reaching a listener of
// the bench's), the way to the stop command, each command's call as the page
// saw it (the resource timing of its request: stop, context queries, audio
// store, the cloud request, paste, history row) and the gaps between them;
// the application's log adds the native times of stop, encode and upload.
// Dictations of each
// length (3 s, 15 s and 60 s unless told) run in one session; prints p50 and
// p99 of each part per length, the ratio of the longest to the shortest, and
// the floors measured in the same session (an AT-SPI insert_text and an
// XTest Ctrl+V of this process's own clipboard into the same entry), and,
// per length, what memory left idle through the hold costs this machine to
// touch again (idle_memory_probe.h), against the same memory warm. Once the
// application has quit, the bare road (bare_road.h) takes the same holds:
// the release to the text through a web page and AT-SPI and nothing else.
//   bench/dictation_bench.sh [COUNT_PER_LENGTH] [HOLD_MS,HOLD_MS,...]
// LORVO_BENCH_BINARY runs another build of the application the same way;
// LORVO_BENCH_TRACE=1 prints each dictation's page timeline as well, and
// LORVO_BENCH_TRACE=events the same without the busy stretches.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bare_road.h"
#include "fakes/loopback_http_server.h"
#include "idle_memory_probe.h"
#include "page_clock.h"
#include "platform/linux/insertion/support/target_app.h"
#include "platform/linux/keyboard/x_desk.h"
#include "text_arrival_floors.h"
#include "webdriver.h"

namespace {

using nlohmann::json;
using namespace lorvo;
using Clock = std::chrono::system_clock;

constexpr const char* kReply = "Benchmark dictation text.";

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Reads the log lines written since the last call.
class LogTail {
 public:
  explicit LogTail(std::filesystem::path path) : path_(std::move(path)) {}
  std::vector<std::string> fresh() {
    std::ifstream in(path_);
    in.seekg(offset_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (in.eof()) break;  // a line still being written
      lines.push_back(line);
      offset_ = in.tellg();
    }
    return lines;
  }

 private:
  std::filesystem::path path_;
  std::streamoff offset_ = 0;
};

std::optional<double> number_after(const std::vector<std::string>& lines, const std::string& marker,
                                   const std::string& key) {
  for (const auto& line : lines) {
    auto at = line.find(marker);
    if (at == std::string::npos) continue;
    auto k = line.find(key, at);
    if (k == std::string::npos) return std::nullopt;
    return std::atof(line.c_str() + k + key.size());
  }
  return std::nullopt;
}

// Notes, in the page, the wall time of every "keys_held" that reports no
// key held (the hotkey's release) and of every command call: when the page
// runtime's call left and when its whole reply was in the page (a call
// carrying JSON alone goes by the page's event feed or as a script message,
// and the runtime's call observer sees both; one with raw bytes is a fetch
// whose body is read as text or as an array buffer).
// Times are the page's wall clock (page_clock.h).
constexpr const char* kCollector = R"JS(
  const rt = window.__LORVO__;
  window.__benchReleases = [];
  window.__benchCalls = [];
  const replies = new WeakMap();
  const fetchCall = window.fetch;
  window.fetch = function (input, init) {
    const url = String(input);
    const at = url.indexOf("/ipc/");
    if (at < 0) return fetchCall.call(this, input, init);
    const call = [decodeURIComponent(url.slice(at + 5)), wall(), null];
    window.__benchCalls.push(call);
    return fetchCall.call(this, input, init).then((response) => {
      call[2] = wall();
      replies.set(response, call);
      return response;
    });
  };
  for (const read of ["text", "arrayBuffer"]) {
    const original = Response.prototype[read];
    Response.prototype[read] = function () {
      const call = replies.get(this);
      return original.call(this).then((body) => {
        if (call) call[2] = wall();
        return body;
      });
    };
  }
  const invokes = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lorvo_invoke;
  if (rt._observeCalls) {
    // Every call by script message or by the page's feed.
    rt._observeCalls((command) => {
      const call = [command, wall(), null];
      window.__benchCalls.push(call);
      return () => { call[2] = wall(); };
    });
  } else if (invokes) {
    const post = invokes.postMessage.bind(invokes);
    invokes.postMessage = (message) => {
      const text = String(message);
      const call = [text.slice(0, text.indexOf("\n")), wall(), null];
      window.__benchCalls.push(call);
      return post(message).then((answer) => {
        call[2] = wall();
        return answer;
      });
    };
  }
  const id = rt.addListener("keys_held", (m) => {
    if (m.payload.keys.length === 0) window.__benchReleases.push(wall());
  });
  rt.invoke("plugin:event|listen", {event: "keys_held", handler: id})
    .then(() => done(true), (e) => done({rejected: e}));
)JS";

// With LORVO_BENCH_TRACE set, the page's main thread is followed around
// each release: every store change (the slices it replaced, noted after the
// store's other listeners ran and again once the microtasks queued by them,
// React's render among them, have run), the native events as they reach
// the page (each batch on its arrival, before any listener, and each event
// after the page's own listeners), and every stretch the thread was busy for more than 2 ms (a
// message loop notes its own gaps). The loop keeps one core busy, so the
// figures of a traced run are not the bench's figures.
constexpr const char* kTracer = R"JS(
  const rt = window.__LORVO__;
  const store = window.__lorvoStore;
  const trace = (window.__benchTrace = []);
  const note = (kind, detail) => trace.push([wall(), kind, detail]);
  let previous = store.getState();
  store.subscribe((state) => {
    const changed = Object.keys(state).filter((key) => state[key] !== previous[key]).join(",");
    previous = state;
    note("store", changed);
    queueMicrotask(() => note("rendered", changed));
  });
  const channel = new MessageChannel();
  let last = performance.now();
  let following = false;
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (now - last > 2) trace.push([wall() - (now - last), "busy", Math.round((now - last) * 10) / 10]);
    last = now;
    if (following) channel.port2.postMessage(0);
  };
  window.__benchFollow = (on) => {
    following = on;
    last = performance.now();
    if (on) channel.port2.postMessage(0);
  };
  // Each answer of the event channel as it reaches the page, before the
  // runtime hands its events to any listener (the page's own first).
  const eventsIn = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lorvo_events;
  if (eventsIn) {
    const ask = eventsIn.postMessage.bind(eventsIn);
    eventsIn.postMessage = (message) =>
      ask(message).then((answer) => {
        if (typeof answer === "string") note("arrive", answer.slice(0, 60));
        return answer;
      });
  }
  const events = ["keys_held", "overlay_phase", "hotkey_action", "recording_level"];
  Promise.all(events.map((name) => {
    const id = rt.addListener(name, (m) => note("event", name + " " + JSON.stringify(m.payload).slice(0, 60)));
    return rt.invoke("plugin:event|listen", {event: name, handler: id});
  })).then(() => done(true), (e) => done({rejected: e}));
)JS";

// The calls since the last collection, as [command, start, end] in wall
// milliseconds, and the releases heard.
constexpr const char* kCollect = R"JS(
  const calls = window.__benchCalls.splice(0).filter((c) => c[2] !== null);
  const releases = window.__benchReleases.splice(0);
  return {calls, releases};
)JS";

struct Call {
  bool made = false;
  double start = 0;
  double end = 0;
  explicit operator bool() const { return made; }
};

// The first call of `command` that started at or after `after`.
Call call_of(const json& calls, const std::string& command, double after) {
  Call found;
  for (const auto& c : calls) {
    if (c[0].get<std::string>() != command) continue;
    double start = c[1].get<double>();
    if (start < after) continue;
    if (!found || start < found.start) found = Call{true, start, c[2].get<double>()};
  }
  return found;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

int give_up(const std::string& why) {
  std::fprintf(stderr, "bench_dictation: %s\n", why.c_str());
  return 1;
}

std::vector<int> hold_lengths(const char* text) {
  std::vector<int> out;
  for (const char* at = text; *at;) {
    char* end = nullptr;
    long value = std::strtol(at, &end, 10);
    if (end == at) break;
    if (value > 0) out.push_back(static_cast<int>(value));
    at = *end == ',' ? end + 1 : end;
  }
  return out;
}

struct LengthResult {
  int hold_ms = 0;
  int failures = 0;
  std::vector<double> totals;
  std::map<std::string, std::vector<double>> parts;
  std::vector<double> idle_touch;
  std::vector<double> warm_touch;
};

// The parts on the way from the release to the text, in order (they add up
// to the whole), then the native shares and the work beside the way.
const char* const kPartNames[] = {"release -> stop call",  "stop reply",
                                  "stop -> upload call",   "upload call",          "upload -> paste call",
                                  "paste call -> visible", "  paste call",     "  keys_held heard",
                                  "  stop (native)",       "  read while recording",
                                  "  encode (native)",     "  upload (native)",    "  context queries",
                                  "  audio store call",    "  history row written"};

constexpr int kFollowBeforeMs = 300;

// One dictation's page timeline, from the release to the text, in
// milliseconds after the release.
void print_trace(e2e::Session& session, const json& calls, double released, double visible) {
  auto trace = session.execute("window.__benchFollow(false); return window.__benchTrace.splice(0);");
  if (!trace) return;
  std::vector<std::pair<double, std::string>> lines;
  auto near = [&](double t) { return t >= released - 20 && t <= visible + 20; };
  for (const auto& c : calls) {
    double start = c[1].get<double>(), end = c[2].get<double>();
    std::string name = c[0].get<std::string>();
    if (near(start)) lines.emplace_back(start, "call   " + name);
    if (near(end)) lines.emplace_back(end, "reply  " + name + " (" + std::to_string(static_cast<int>(end - start)) + " ms)");
  }
  for (const auto& t : *trace) {
    double at = t[0].get<double>();
    if (!near(at)) continue;
    std::string kind = t[1].get<std::string>();
    std::string detail = t[2].is_string() ? t[2].get<std::string>() : t[2].dump() + " ms";
    lines.emplace_back(at, kind + std::string(7 - std::min<size_t>(6, kind.size()), ' ') + detail);
  }
  lines.emplace_back(visible, "visible");
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::printf("--- trace (release at %.3f ms wall)\n", released);
  for (const auto& [at, text] : lines) std::printf("%8.1f  %s\n", at - released, text.c_str());
}

void print_length(const LengthResult& r, int count) {
  std::printf("\n%d dictations of %d ms (%d missed)\n", count, r.hold_ms, r.failures);
  std::printf("%-24s %10s %10s %6s\n", "part", "p50 ms", "p99 ms", "n");
  auto row = [](const std::string& name, const std::vector<double>& values) {
    std::printf("%-24s %10.1f %10.1f %6zu\n", name.c_str(), percentile(values, 0.5), percentile(values, 0.99),
                values.size());
  };
  row("release -> visible", r.totals);
  for (const char* name : kPartNames) {
    auto it = r.parts.find(name);
    row(name, it == r.parts.end() ? std::vector<double>{} : it->second);
  }
  row("  idle memory touched", r.idle_touch);
  row("  the same, warm", r.warm_touch);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--bare-road")
    return lorvo::bench::run_bare_road(static_cast<pid_t>(std::atoi(argv[2])), argv[3]);
  int count = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<int> holds = hold_lengths(argc > 2 ? argv[2] : "3000,15000,60000");
  if (count <= 0 || holds.empty()) return give_up("usage: bench_dictation [COUNT] [HOLD_MS,...]");
  if (!std::getenv("LORVO_TEST_MIC_FIFO")) return give_up("run inside tests/env/desktop");
  const char* binary = std::getenv("LORVO_BENCH_BINARY");
  // Answers every request at once, without reading the upload: the fake of
  // the tests inspects the Ogg stream before it answers, which is its own
  // time, not the application's.
  const auto reply = fakes::HttpAction::json(200, json{{"text", kReply}}.dump());
  fakes::LoopbackHttpServer stt([&](const fakes::HttpRequest&) { return reply; });
  e2e::Home home;
  auto env = home.environment();
  env["LORVO_GROQ_API_BASE"] = stt.base_url();
  auto started = e2e::Session::start(binary && *binary ? binary : LORVO_BINARY, env);
  if (!started) return give_up(started.error());
  auto& session = **started;
  const std::string initialized = "window.__lorvoStore && window.__lorvoStore.getState().initialized === true";
  if (!session.wait_for(initialized, 30000)) return give_up("the main window never initialized");

  e2e::invoke_in_page(session, "api_key_create",
                      {{"apiKey", {{"id", "bench-key"}, {"name", "Groq"}, {"provider", "groq"}, {"key", "gsk_bench"}}}});
  // The page's first start saves its own default preferences, which may land
  // after the bench's: the cloud route is set until the reloaded page has it.
  const std::string on_cloud = initialized + " && window.__lorvoStore.getState().userPrefs?.transcriptionMode === 'api'";
  for (int attempt = 0;; ++attempt) {
    if (attempt == 3) return give_up("the page never took the cloud transcription preferences");
    json prefs = e2e::invoke_in_page(session, "user_preferences_get", {{"args", {{"userId", "local-user-id"}}}})["ok"];
    if (!prefs.is_object()) prefs = json::object();
    prefs["userId"] = "local-user-id";
    prefs["transcriptionMode"] = "api";
    prefs["transcriptionApiKeyId"] = "bench-key";
    e2e::invoke_in_page(session, "user_preferences_set", {{"preferences", prefs}});
    if (!session.execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"))
      return give_up("cannot reload the page");
    if (!session.wait_for("!window.__beforeReload && " + initialized, 30000)) return give_up("reload failed");
    if (session.wait_for(on_cloud, 2000)) break;
  }

  // The listener runs while the accessibility permission reads granted, as
  // the page's permission poll reports it.
  if (!session.execute("window.__lorvoStore.setState((d) => { d.permissions.accessibility = 'authorized'; }); return true;"))
    return give_up("cannot reach the window store");
  auto collecting = session.execute_async(lorvo::bench::with_page_clock(kCollector));
  if (!collecting || *collecting != true) return give_up("cannot listen in the page");
  const char* trace_mode = std::getenv("LORVO_BENCH_TRACE");
  const bool tracing = trace_mode != nullptr;
  // "events" notes the events, calls and store changes without following
  // the main thread, which keeps the figures the bench's own.
  const bool following = tracing && std::string_view(trace_mode) != "events";
  if (tracing) {
    auto traced = session.execute_async(lorvo::bench::with_page_clock(kTracer));
    if (!traced || *traced != true) return give_up("cannot follow the page's main thread");
  }
  testing::TargetApp target;
  if (!target.wait_ready()) return give_up("the target application never became active");
  target.focus("entry");
  testing::keyboard::Typist typist;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the listener takes its grab

  const std::string expected = std::string(kReply) + " ";
  LogTail log(home.root() / "state" / "com.lorvo.desktop" / "logs" / "lorvo.log");
  log.fresh();
  std::vector<LengthResult> results;
  lorvo::bench::IdleMemoryProbe probe;
  for (int hold_ms : holds) {
    LengthResult r;
    r.hold_ms = hold_ms;
    for (int i = 0; i < count; ++i) {
      target.command("set entry ");
      probe.touch();
      typist.type("+ControlLeft +Space");
      if (tracing && following) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, hold_ms - kFollowBeforeMs)));
        (void)session.execute("window.__benchFollow(true); return true;");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(hold_ms, kFollowBeforeMs)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      }
      // The release starts with the first key let go: the stop answers it,
      // and may be asked before the second key's release is through.
      double released_wall = now_ms();
      typist.type("-Space -ControlLeft");
      // The text's arrival is the entry's own note of its last change.
      auto arrived = lorvo::bench::arrival_of(target, expected, std::chrono::seconds(30));
      if (!arrived) {
        ++r.failures;
        continue;
      }
      double visible = *arrived;
      r.totals.push_back(visible - released_wall);
      r.idle_touch.push_back(probe.timed_touch_ms());
      r.warm_touch.push_back(probe.timed_touch_ms());
      // The history write finishes in the background; let it settle first.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      auto lines = log.fresh();
      auto page = session.execute(kCollect);
      if (!page) return give_up("cannot read the page's times: " + page.error());
      const json& calls = (*page)["calls"];
      if (tracing) print_trace(session, calls, released_wall, visible);
      std::optional<double> heard;
      for (const auto& t : (*page)["releases"])
        if (t.get<double>() >= released_wall - 1 && !heard) heard = t.get<double>();
      Call stop = call_of(calls, "stop_recording", released_wall);
      Call upload = stop ? call_of(calls, "groq_stt_with_timing", stop.start) : Call{};
      Call paste = upload ? call_of(calls, "paste", upload.start) : Call{};
      auto part = [&](const char* name, double value) { r.parts[name].push_back(value); };
      if (stop) part("release -> stop call", stop.start - released_wall);
      // After the page's own handlers, which make the stop call.
      if (heard) part("  keys_held heard", *heard - released_wall);
      if (stop) part("stop reply", stop.end - stop.start);
      // The page's reads of the samples so far, each one, while the key was held.
      if (stop)
        for (const auto& c : calls)
          if (c[0] == "read_recording" && c[1].get<double>() >= released_wall - hold_ms - 1000 &&
              c[1].get<double>() < stop.start)
            part("  read while recording", c[2].get<double>() - c[1].get<double>());
      if (stop && upload) part("stop -> upload call", upload.start - stop.end);
      if (upload) part("upload call", upload.end - upload.start);
      if (upload && paste) part("upload -> paste call", paste.start - upload.end);
      // The text shows while the call still checks that it landed.
      if (paste) part("paste call -> visible", visible - paste.start);
      if (paste) part("  paste call", paste.end - paste.start);
      if (stop) {
        double context_end = stop.end;
        for (const char* query : {"get_text_field_info", "get_current_app_info", "get_screen_context"})
          if (auto q = call_of(calls, query, stop.start - 5)) context_end = std::max(context_end, q.end);
        part("  context queries", context_end - stop.end);
        if (auto store = call_of(calls, "store_transcription_audio_pcm16", stop.start))
          part("  audio store call", store.end - store.start);
      }
      if (upload) {
        Call row = call_of(calls, "transcription_update", upload.start);
        if (!row) row = call_of(calls, "transcription_create", upload.end);
        if (row) part("  history row written", row.end - released_wall);
      }
      if (auto native = number_after(lines, "stop_recording: ", " in ")) part("  stop (native)", *native);
      if (auto build = number_after(lines, "[Groq STT]", "build=")) part("  encode (native)", *build);
      if (auto sent = number_after(lines, "[Groq STT]", "upload=")) part("  upload (native)", *sent);
    }
    print_length(r, count);
    std::fflush(stdout);
    results.push_back(std::move(r));
  }

  // The floors, in the same session: the same text into the same entry
  // straight through AT-SPI and by an XTest Ctrl+V of this process's own
  // clipboard.
  auto floors = lorvo::bench::measure_floors(target, typist, expected, 20);
  std::printf("\nfloors, call -> text changed in the target (20 each)\n");
  std::printf("%-24s %10s %10s %6s\n", "floor", "p50 ms", "p99 ms", "n");
  for (const auto& [name, values] : {std::pair<const char*, const std::vector<double>&>{
                                         "AT-SPI insert_text", floors.atspi_insert},
                                     {"XTest Ctrl+V", floors.xtest_paste}})
    std::printf("%-24s %10.2f %10.2f %6zu\n", name, percentile(values, 0.5),
                percentile(values, 0.99), values.size());

  // The bare road, in the same run once the application has quit, with the
  // same holds: what a long hold adds to a road of the same kinds of process
  // that does nothing else.
  started->reset();
  auto bare = lorvo::bench::measure_bare_road("/proc/self/exe", target, typist, holds, count, expected);
  std::printf("\nbare road (XInput2 release -> web page -> AT-SPI insert_text), release -> text changed\n");
  std::printf("%-24s %10s %10s %6s\n", "hold", "p50 ms", "p99 ms", "n");
  for (int hold_ms : holds)
    std::printf("%-24s %10.2f %10.2f %6zu\n", (std::to_string(hold_ms) + " ms").c_str(),
                percentile(bare[hold_ms], 0.5), percentile(bare[hold_ms], 0.99), bare[hold_ms].size());

  int missed = 0;
  for (const auto& r : results) missed += r.failures;
  if (results.size() > 1) {
    const auto& shortest = results.front();
    const auto& longest = results.back();
    double a = percentile(shortest.totals, 0.5), b = percentile(longest.totals, 0.5);
    std::printf("\nrelease -> visible p50, %d ms / %d ms: %.2f\n", longest.hold_ms, shortest.hold_ms,
                a > 0 ? b / a : 0.0);
    double idle_short = percentile(shortest.idle_touch, 0.5), idle_long = percentile(longest.idle_touch, 0.5);
    std::printf("%zu MB of idle memory touched again, p50, %d ms / %d ms: %.2f\n", probe.megabytes(),
                longest.hold_ms, shortest.hold_ms, idle_short > 0 ? idle_long / idle_short : 0.0);
    double bare_short = percentile(bare[shortest.hold_ms], 0.5);
    double bare_long = percentile(bare[longest.hold_ms], 0.5);
    std::printf("bare road p50, %d ms / %d ms: %.2f (+%.2f ms)\n", longest.hold_ms, shortest.hold_ms,
                bare_short > 0 ? bare_long / bare_short : 0.0, bare_long - bare_short);
  }
  return missed == count * static_cast<int>(results.size()) ? 1 : 0;
}
