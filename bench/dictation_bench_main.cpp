// Dictation latency as the user feels it: from the release of the hotkey to
// the text being visible in the target application's entry, with the fake
// cloud service answering at once. The page's own log lines split it into
// the hotkey's way to the page, the recorder's stop, the audio store, the
// encode and upload of the cloud request and the paste. Dictations of each
// length (3 s, 15 s and 60 s unless told) run in one session; prints p50 and
// p99 of each part per length, and the ratio of the longest to the shortest.
//   bench/dictation_bench.sh [COUNT_PER_LENGTH] [HOLD_MS,HOLD_MS,...]
// LORVO_BENCH_BINARY runs another build of the application the same way.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// The application's log lines start "[YYYY-MM-DD][HH:MM:SS.mmm]" in local
// time; the page's own lines mark the steps of a dictation.
std::optional<double> log_time_ms(const std::string& line) {
  if (line.size() < 26 || line[0] != '[' || line[11] != ']' || line[12] != '[') return std::nullopt;
  int h = 0, m = 0, sec = 0, ms = 0;
  if (std::sscanf(line.c_str() + 13, "%2d:%2d:%2d.%3d", &h, &m, &sec, &ms) != 4) return std::nullopt;
  return ((h * 60 + m) * 60 + sec) * 1000.0 + ms;
}

double local_time_of_day_ms() {
  auto now = Clock::now();
  std::time_t t = Clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  double ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000.0 + ms;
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

// The first time a line containing `marker` was written, in log time.
std::optional<double> first(const std::vector<std::string>& lines, const std::string& marker) {
  for (const auto& line : lines)
    if (line.find(marker) != std::string::npos) return log_time_ms(line);
  return std::nullopt;
}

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
};

const char* const kPartNames[] = {"release -> stop call", "stop", "  stop (native)", "store", "encode+upload",
                                  "  encode (native)", "  upload (native)", "paste"};

void print_length(const LengthResult& r, int count) {
  std::printf("\n%d dictations of %d ms (%d missed)\n", count, r.hold_ms, r.failures);
  std::printf("%-22s %10s %10s %6s\n", "part", "p50 ms", "p99 ms", "n");
  auto row = [](const std::string& name, const std::vector<double>& values) {
    std::printf("%-22s %10.1f %10.1f %6zu\n", name.c_str(), percentile(values, 0.5), percentile(values, 0.99),
                values.size());
  };
  row("release -> visible", r.totals);
  for (const char* name : kPartNames) {
    auto it = r.parts.find(name);
    row(name, it == r.parts.end() ? std::vector<double>{} : it->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<int> holds = hold_lengths(argc > 2 ? argv[2] : "3000,15000,60000");
  if (count <= 0 || holds.empty()) return give_up("usage: bench_dictation [COUNT] [HOLD_MS,...]");
  if (!std::getenv("LORVO_TEST_MIC_FIFO")) return give_up("run inside tests/env/desktop");
  const char* binary = std::getenv("LORVO_BENCH_BINARY");
  fakes::FakeSttServer stt;
  stt.set_default(fakes::HttpAction::json(200, json{{"text", kReply}}.dump()));
  e2e::Home home;
  auto env = home.environment();
  env["LORVO_GROQ_API_BASE"] = stt.base_url();
  auto started = e2e::Session::start(binary && *binary ? binary : LORVO_BINARY, env);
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

  // The listener runs while the accessibility permission reads granted, as
  // the page's permission poll reports it.
  if (!session.execute("window.__lorvoStore.setState((d) => { d.permissions.accessibility = 'authorized'; }); return true;"))
    return give_up("cannot reach the window store");
  testing::TargetApp target;
  if (!target.wait_ready()) return give_up("the target application never became active");
  target.focus("entry");
  testing::keyboard::Typist typist;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the listener takes its grab

  const std::string expected = std::string(kReply) + " ";
  LogTail log(home.root() / "state" / "com.lorvo.desktop" / "logs" / "lorvo.log");
  log.fresh();
  std::vector<LengthResult> results;
  for (int hold_ms : holds) {
    LengthResult r;
    r.hold_ms = hold_ms;
    for (int i = 0; i < count; ++i) {
      target.command("set entry ");
      typist.type("+ControlLeft +Space");
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      typist.type("-Space -ControlLeft");
      double released_wall = now_ms();
      double released = local_time_of_day_ms();
      bool shown = wait_until([&] { return target.text_of("entry") == expected; }, std::chrono::seconds(30));
      double visible = now_ms();
      if (!shown) {
        ++r.failures;
        continue;
      }
      r.totals.push_back(visible - released_wall);
      // The history write finishes in the background; let it settle first.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      auto lines = log.fresh();
      auto noted = [&](const char* name, std::optional<double> from, std::optional<double> to) {
        if (from && to) r.parts[name].push_back(*to - *from);
      };
      auto stop_begins = first(lines, "Invoking stop_recording and fetching a11y info");
      auto stopped = first(lines, "Recorder stopped (");
      noted("release -> stop call", std::optional<double>(released), stop_begins);
      noted("stop", stop_begins, stopped);
      if (auto native = number_after(lines, "stop_recording: ", " in ")) r.parts["  stop (native)"].push_back(*native);
      noted("store", stopped, first(lines, "Pre-saved audio for "));
      noted("encode+upload", first(lines, "Finalizing transcription session"), first(lines, "Transcription result:"));
      if (auto build = number_after(lines, "[Groq STT]", "build=")) r.parts["  encode (native)"].push_back(*build);
      if (auto upload = number_after(lines, "[Groq STT]", "upload=")) r.parts["  upload (native)"].push_back(*upload);
      noted("paste", first(lines, "Routing transcript output"), first(lines, "Transcript output routed successfully"));
    }
    print_length(r, count);
    std::fflush(stdout);
    results.push_back(std::move(r));
  }

  int missed = 0;
  for (const auto& r : results) missed += r.failures;
  if (results.size() > 1) {
    const auto& shortest = results.front();
    const auto& longest = results.back();
    double a = percentile(shortest.totals, 0.5), b = percentile(longest.totals, 0.5);
    std::printf("\nrelease -> visible p50, %d ms / %d ms: %.2f\n", longest.hold_ms, shortest.hold_ms,
                a > 0 ? b / a : 0.0);
  }
  return missed == count * static_cast<int>(results.size()) ? 1 : 0;
}
