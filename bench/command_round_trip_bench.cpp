// The round trip of a trivial command ("plugin:app|version") as the real
// application's main page sees it: from the call until the reply is in the
// page's hands, through the bridge runtime's invoke (whatever road it takes)
// and through a plain fetch of the command scheme split into its steps (the
// response's arrival, then the body read). Measured twice: with the overlays
// idle, and with a recording running and the pill animating its waveform in
// the same web process, as at the release of the hotkey. Calls go one at a
// time at uneven gaps so nothing lines up with the page's frames; prints p50,
// p99 and mean of each. While recording, a reply that carries samples
// ("read_recording", the samples since the last call, as the stop's) is
// timed the same way. Run by hand inside the test desktop (not by ./test):
//   tests/env/desktop run -- build/bench/bench_command_round_trip [calls] [path/to/lorvo]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "e2e/webdriver.cpp"

namespace fs = std::filesystem;
using lorvo::e2e::Home;
using lorvo::e2e::Session;
using nlohmann::json;

namespace {

constexpr const char* kCommand = "plugin:app|version";
// A reply with samples in it, as the stop's: the samples since the last read.
constexpr const char* kReadRecording = "read_recording";

// arguments[0]: calls per road, arguments[1]: the command, arguments[2]:
// whether it is "read_recording", whose next call asks for what came since
// the last. Answers {invoke: [ms...], fetch: [[response ms, body ms]...]} or
// {failed: text}.
constexpr const char* kRoundTrips = R"JS(
  const done = arguments[arguments.length - 1];
  const [calls, command, reading] = arguments;
  const rt = window.__LORVO__;
  const url = rt.origin + "/ipc/" + encodeURIComponent(command);
  let args = {};
  // A slice starts at its offset; the next read asks from its end.
  const next = (reply, count) => {
    if (reading && reply.recordingId) args = {recordingId: reply.recordingId, offset: reply.offset + count};
  };
  const pause = () => new Promise((resolve) => setTimeout(resolve, 3 + Math.random() * 17));
  (async () => {
    const invoke = [];
    const fetched = [];
    for (let i = 0; i < calls; i++) {
      await pause();
      let start = performance.now();
      const reply = await rt.invoke(command, args);
      next(reply, reply && reply.samples ? reply.samples.length : 0);
      invoke.push(performance.now() - start);
      await pause();
      start = performance.now();
      const response = await fetch(url, {method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify(args)});
      const answered = performance.now();
      if (!response.ok) throw new Error(await response.text());
      const body = reading ? await response.arrayBuffer() : await response.text();
      fetched.push([answered - start, performance.now() - start]);
      if (reading) {
        const length = new DataView(body).getUint32(0, true);
        const header = JSON.parse(new TextDecoder().decode(new Uint8Array(body, 4, length)));
        next(header.fields, header.arrays.length ? header.arrays[0][3] : 0);
      }
    }
    return {invoke, fetch: fetched};
  })().then(done, (e) => done({failed: String(e)}));
)JS";

constexpr const char* kFirstLevel = R"JS(
  const done = arguments[arguments.length - 1];
  const rt = window.__LORVO__;
  const id = rt.addListener("recording_level", () => done(true));
  rt.invoke("plugin:event|listen", {event: "recording_level", handler: id}).catch((e) => done({rejected: e}));
)JS";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  if (p < 0) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
  }
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void row(const char* name, const std::vector<double>& values) {
  // The page's clock counts whole milliseconds: the mean shows what the
  // percentiles round away.
  std::printf("  %-34s p50 %6.2f ms  p99 %6.2f ms  mean %6.2f ms\n", name, percentile(values, 0.5),
              percentile(values, 0.99), percentile(values, -1));
}

bool measure(Session& s, int calls, const char* phase, const char* command = kCommand) {
  const bool reading = std::string_view(command) == kReadRecording;
  auto answer = s.execute_async(kRoundTrips, json::array({calls, command, reading}));
  if (!answer || !answer->contains("invoke")) {
    std::fprintf(stderr, "the round trips failed: %s\n",
                 answer ? answer->dump().c_str() : answer.error().c_str());
    return false;
  }
  std::vector<double> invoke = (*answer)["invoke"].get<std::vector<double>>();
  std::vector<double> response, body;
  for (const auto& f : (*answer)["fetch"]) {
    response.push_back(f[0].get<double>());
    body.push_back(f[1].get<double>() - f[0].get<double>());
  }
  std::vector<double> whole;
  for (const auto& f : (*answer)["fetch"]) whole.push_back(f[1].get<double>());
  std::printf("%s (%d calls of %s each)\n", phase, calls, command);
  row("runtime invoke", invoke);
  row("fetch: call -> response", response);
  row("fetch: response -> body read", body);
  row("fetch: whole", whole);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  std::string binary = argc > 2 ? argv[2] : (build / "src" / "lorvo").string();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Home home;
  auto session = Session::start(binary, home.environment());
  if (!session) {
    std::fprintf(stderr, "cannot start the application: %s\n", session.error().c_str());
    return 1;
  }
  Session& s = **session;
  if (!s.wait_for("window.__lorvoStore && window.__lorvoStore.getState().initialized === true",
                  60000)) {
    std::fprintf(stderr, "the main window never initialized\n");
    return 1;
  }
  int failed = 0;
  if (!measure(s, calls, "overlays idle")) ++failed;
  // Nothing records: an empty frame.
  if (!measure(s, calls, "overlays idle", kReadRecording)) ++failed;
  auto started = lorvo::e2e::invoke_in_page(s, "start_recording", json::object());
  auto phase = lorvo::e2e::invoke_in_page(s, "set_phase", {{"phase", "recording"}});
  if (!started.contains("ok") || !phase.contains("ok")) {
    std::fprintf(stderr, "cannot start a recording: %s %s\n", started.dump().c_str(),
                 phase.dump().c_str());
    return 1;
  }
  // The pill animates from the recording's levels: the first one heard in
  // the main page says they flow.
  auto level = s.execute_async(kFirstLevel);
  if (!level || *level != true) {
    std::fprintf(stderr, "no recording level came: %s\n",
                 level ? level->dump().c_str() : level.error().c_str());
    return 1;
  }
  if (!measure(s, calls, "recording, pill animating")) ++failed;
  if (!measure(s, calls, "recording, pill animating", kReadRecording)) ++failed;
  lorvo::e2e::invoke_in_page(s, "stop_recording");
  lorvo::e2e::invoke_in_page(s, "set_phase", {{"phase", "idle"}});
  curl_global_cleanup();
  return failed ? 1 : 0;
}
