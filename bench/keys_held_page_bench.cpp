// The time from an XTest key press to the "keys_held" event that reports it
// reaching a listener in the real application's main page, the whole road:
// the listener child, its supervisor, the event's delivery and the page's
// own handlers before the bench's (p50 and p99 over 300 presses), once with
// the main window shown and once with it hidden. Run by hand inside the test
// desktop (not by ./test):
//   tests/env/desktop run -- build/bench/bench_keys_held_page [presses] [path/to/lorvo]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "page_clock.h"
#include "e2e/webdriver.cpp"
#include "platform/linux/keyboard/x_desk.h"

namespace fs = std::filesystem;
using lorvo::e2e::Home;
using lorvo::e2e::Session;
using nlohmann::json;

namespace {

double wall_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Subscribes a listener that notes the page's wall clock (page_clock.h) at
// each event.
constexpr const char* kCollector = R"JS(
  const rt = window.__LORVO__;
  window.__held = [];
  const id = rt.addListener("keys_held", (m) => window.__held.push([wall(), m.payload.keys.length]));
  rt.invoke("plugin:event|listen", {event: "keys_held", handler: id})
    .then(() => done(true), (e) => done({rejected: e}));
)JS";

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Taps F12 until the page hears keys: the listener child is connected.
bool wait_for_listener(Session& s, lorvo::testing::keyboard::Typist& typist) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    typist.tap("F12");
    if (s.wait_for("window.__held.length > 0", 200)) return true;
  }
  return false;
}

void measure(const std::string& binary, int presses, bool hidden) {
  Home home;
  std::vector<std::string> args;
  if (hidden) args.push_back("--lorvo-autostart-hidden");
  auto session = Session::start(binary, home.environment(), args);
  if (!session) {
    std::fprintf(stderr, "cannot start the application: %s\n", session.error().c_str());
    return;
  }
  Session& s = **session;
  if (!s.wait_for("window.__lorvoStore && window.__lorvoStore.getState().initialized === true",
                  60000)) {
    std::fprintf(stderr, "the main window never initialized\n");
    return;
  }
  auto installed = s.execute_async(lorvo::bench::with_page_clock(kCollector));
  if (!installed || *installed != true) {
    std::fprintf(stderr, "cannot listen in the page\n");
    return;
  }
  lorvo::testing::keyboard::Typist typist;
  // The page starts the listener itself once it knows the accessibility
  // state; the first held key says it runs.
  if (!wait_for_listener(s, typist)) {
    auto started = lorvo::e2e::invoke_in_page(s, "start_key_listener");
    if (!wait_for_listener(s, typist)) {
      std::fprintf(stderr, "the key listener never reported (%s)\n", started.dump().c_str());
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  (void)s.execute("window.__held.length = 0; return true;");

  // Presses at uneven spacing, so nothing periodic lines up with them.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gap_ms(15, 45);
  std::vector<double> pressed_at;
  for (int i = 0; i < presses; ++i) {
    pressed_at.push_back(wall_ms());
    typist.key("KeyA", true);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
    typist.key("KeyA", false);
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
  }
  s.wait_for("window.__held.length >= " + std::to_string(2 * presses), 10000);
  auto held = s.execute("return window.__held;");
  if (!held) {
    std::fprintf(stderr, "cannot read the page's times: %s\n", held.error().c_str());
    return;
  }
  std::vector<double> arrived;
  for (const auto& event : *held)
    if (event[1].get<int>() == 1) arrived.push_back(event[0].get<double>());
  if (arrived.size() != pressed_at.size()) {
    std::fprintf(stderr, "%zu presses but %zu events with the key held\n", pressed_at.size(),
                 arrived.size());
    return;
  }
  std::vector<double> latency;
  for (size_t i = 0; i < arrived.size(); ++i) latency.push_back(arrived[i] - pressed_at[i]);
  std::printf(
      "XTest press -> \"keys_held\" in the main page (main window %s, %d presses): p50 %.2f ms, "
      "p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
      hidden ? "hidden" : "shown", presses, percentile(latency, 0.5), percentile(latency, 0.9),
      percentile(latency, 0.99), percentile(latency, 1.0));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  std::string binary = argc > 2 ? argv[2] : (build / "src" / "lorvo").string();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  measure(binary, presses, false);
  measure(binary, presses, true);
  curl_global_cleanup();
  return 0;
}
