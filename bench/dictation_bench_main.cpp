// Dictation latency as the user feels it: from the release of the hotkey to
// the text being visible in the target application's entry, with the fake
// cloud service answering at once. The page's own command timings split it
// into the recorder's stop, the audio store, the encode and upload of the
// cloud request and the paste. Prints p50 and p99 of each over the run.
//   bench/dictation_bench.sh [COUNT] [HOLD_MS]
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_stt_server.h"
#include "platform/linux/insertion/support/target_app.h"
#include "platform/linux/keyboard/x_desk.h"
#include "webdriver.h"

namespace {

using nlohmann::json;
using namespace lorvo;
using Clock = std::chrono::system_clock;

constexpr const char* kReply = "Benchmark dictation text.";

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Wraps the bridge so that every command's start and end (epoch ms, the
// same clock as ours) land in window.__timings.
constexpr const char* kTimeCommands = R"JS(
  const rt = window.__LORVO__;
  if (!rt.__timed) {
    const invoke = rt.invoke.bind(rt);
    window.__timings = [];
    rt.invoke = (command, args, options) => {
      const began = performance.timeOrigin + performance.now();
      const done = (ok) => (value) => {
        window.__timings.push({ command, began, ended: performance.timeOrigin + performance.now(), reply: ok && command === "groq_stt_with_timing" ? value : null });
        if (!ok) throw value;
        return value;
      };
      return invoke(command, args, options).then(done(true), done(false));
    };
    rt.__timed = true;
  }
  window.__timings.length = 0;
  return true;
)JS";

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return testing::eventually(condition, limit);
}

int give_up(const std::string& why) {
  std::fprintf(stderr, "bench_dictation: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 50;
  int hold_ms = argc > 2 ? std::atoi(argv[2]) : 3000;
  if (!std::getenv("LORVO_TEST_MIC_FIFO")) return give_up("run inside tests/env/desktop");

  fakes::FakeSttServer stt;
  stt.set_default(fakes::HttpAction::json(200, json{{"text", kReply}}.dump()));
  e2e::Home home;
  auto env = home.environment();
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  env["LORVO_GROQ_API_BASE"] = stt.base_url();
  auto started = e2e::Session::start(LORVO_BINARY, env);
  if (!started) return give_up(started.error());
  auto& session = **started;
  const std::string initialized = "window.__lorvoStore && window.__lorvoStore.getState().initialized === true";
  if (!session.wait_for(initialized, 30000)) return give_up("the main window never initialized");

  json prefs = e2e::invoke_in_page(session, "user_preferences_get", {{"args", {{"userId", "local-user-id"}}}})["ok"];
  if (!prefs.is_object()) prefs = json::object();
  prefs["userId"] = "local-user-id";
  prefs["transcriptionMode"] = "api";
  prefs["transcriptionApiKeyId"] = "bench-key";
  e2e::invoke_in_page(session, "api_key_create",
                      {{"apiKey", {{"id", "bench-key"}, {"name", "Groq"}, {"provider", "groq"}, {"key", "gsk_bench"}}}});
  e2e::invoke_in_page(session, "user_preferences_set", {{"preferences", prefs}});
  if (!session.execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"))
    return give_up("cannot reload the page");
  if (!session.wait_for("!window.__beforeReload && " + initialized, 30000)) return give_up("reload failed");

  testing::TargetApp target;
  if (!target.wait_ready()) return give_up("the target application never became active");
  target.focus("entry");
  testing::keyboard::Typist typist;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the listener takes its grab

  std::map<std::string, std::vector<double>> parts;
  std::vector<double> totals;
  int failures = 0;
  const std::string expected = std::string(kReply) + " ";
  for (int i = 0; i < count; ++i) {
    target.command("set entry ");
    if (!session.execute(kTimeCommands)) return give_up("cannot time the page's commands");
    typist.type("+ControlLeft +Space");
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    typist.type("-Space -ControlLeft");
    double released = now_ms();
    bool shown = wait_until([&] { return target.text_of("entry") == expected; }, std::chrono::seconds(15));
    double visible = now_ms();
    if (!shown) {
      ++failures;
      continue;
    }
    totals.push_back(visible - released);
    // The history write finishes in the background; let it settle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto timings = session.execute("return window.__timings;");
    if (!timings) continue;
    bool stopped = false;
    for (const auto& t : *timings) {
      std::string command = t.value("command", "");
      double spent = t.value("ended", 0.0) - t.value("began", 0.0);
      // The first stop is the recorder's; the teardown's second one fails.
      if (command == "stop_recording" && !stopped && t.value("began", 0.0) >= released - 50) {
        stopped = true;
        parts["stop"].push_back(spent);
      }
      if (command == "store_transcription_audio_pcm16") parts["store"].push_back(spent);
      if (command == "groq_stt_with_timing") {
        parts["encode+upload"].push_back(spent);
        if (t["reply"].is_object()) {
          parts["  encode (native)"].push_back(t["reply"].value("buildBodyMs", 0.0));
          parts["  upload (native)"].push_back(t["reply"].value("uploadMs", 0.0));
        }
      }
      if (command == "paste") parts["paste"].push_back(spent);
    }
  }

  std::printf("dictation latency over %d dictations of %d ms (%d missed)\n", count, hold_ms, failures);
  std::printf("%-22s %10s %10s %6s\n", "part", "p50 ms", "p99 ms", "n");
  auto row = [](const std::string& name, const std::vector<double>& values) {
    std::printf("%-22s %10.1f %10.1f %6zu\n", name.c_str(), percentile(values, 0.5), percentile(values, 0.99),
                values.size());
  };
  row("release -> visible", totals);
  for (const char* name : {"stop", "store", "encode+upload", "  encode (native)", "  upload (native)", "paste"})
    row(name, parts[name]);
  return failures == count ? 1 : 0;
}
