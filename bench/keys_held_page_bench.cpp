// The time from an XTest key press to the "keys_held" event that reports it
// reaching a listener in the real application's main page, the whole road:
// the listener child, its supervisor, the event's delivery and the page's
// own handlers before the bench's (p50 and p99 over 300 presses), once with
// the main window shown and once with it hidden. Beside it, in the same run,
// the same presses as a plain GTK window of the bench's own sees them: it
// holds the focus and notes the clock at each key press X delivers to it,
// the figure the application's road is held against. The page's clocks step
// in whole milliseconds, which would add up to a millisecond to each of the
// page's times against the window's exact ones; the bench's listener places
// each arrival exactly instead (page_clock.h's arrival(), which spins up to
// a millisecond after it, when the event has reached every listener), and
// prints the whole-millisecond reading beside it. Run by hand inside the
// test desktop (not by ./test):
//   tests/env/desktop run -- build/bench/bench_keys_held_page [presses] [path/to/lorvo]
#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "e2e/webdriver.cpp"
#include "page_clock.h"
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

// A plain GTK window on a thread of its own (every GTK call is made there),
// noting the wall clock at each press of KeyA it receives.
class PlainWindow {
 public:
  PlainWindow() {
    thread_ = std::thread([this] { run(); });
    while (!window_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~PlainWindow() {
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return FALSE;
        },
        nullptr);
    thread_.join();
  }

  // Raises the window and waits until it holds the focus.
  bool take_focus() {
    g_main_context_invoke(
        nullptr,
        [](gpointer window) -> gboolean {
          gtk_window_present(GTK_WINDOW(window));
          return FALSE;
        },
        window_.load());
    for (int i = 0; i < 500 && !active_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return active_;
  }

  std::vector<double> take_presses() {
    std::lock_guard lock(mutex_);
    return std::exchange(presses_, {});
  }

 private:
  void run() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "plain GTK window");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), this);
    gtk_widget_show_all(window);
    window_ = window;
    gtk_main();
    gtk_widget_destroy(window);
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    if (event->keyval == GDK_KEY_a) {
      auto* plain = static_cast<PlainWindow*>(self);
      std::lock_guard lock(plain->mutex_);
      plain->presses_.push_back(wall_ms());
    }
    return TRUE;
  }
  static void on_active(GObject* window, GParamSpec*, gpointer self) {
    static_cast<PlainWindow*>(self)->active_ = gtk_window_is_active(GTK_WINDOW(window));
  }

  std::thread thread_;
  std::atomic<GtkWidget*> window_{nullptr};
  std::atomic<bool> active_{false};
  std::mutex mutex_;
  std::vector<double> presses_;
};

// Subscribes a listener that notes, at each event, the exact arrival time
// and the page's whole-millisecond wall clock (page_clock.h).
constexpr const char* kCollector = R"JS(
  const rt = window.__LORVO__;
  window.__held = [];
  const id = rt.addListener("keys_held", (m) => {
    const clock = wall();
    window.__held.push([arrival(), m.payload.keys.length, clock]);
  });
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

void print_figure(const char* what, const std::vector<double>& latency) {
  std::printf("%s: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", what,
              percentile(latency, 0.5), percentile(latency, 0.9), percentile(latency, 0.99),
              percentile(latency, 1.0));
}

void measure(const std::string& binary, int presses, bool hidden, PlainWindow& plain) {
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
  auto installed = s.execute_async(
      lorvo::bench::with_page_clock(std::string(lorvo::bench::kArrivalClock) + kCollector));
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
  bool plain_focused = plain.take_focus();
  if (!plain_focused) std::fprintf(stderr, "the plain GTK window never got the focus\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  (void)s.execute("window.__held.length = 0; return true;");
  (void)plain.take_presses();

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
  // Each press's exact arrival, and the whole-millisecond reading beside it.
  std::vector<double> latency;
  std::vector<double> clock_latency;
  for (const auto& event : *held) {
    if (event[1].get<int>() != 1) continue;
    size_t i = latency.size();
    if (i == pressed_at.size()) break;
    latency.push_back(event[0].get<double>() - pressed_at[i]);
    clock_latency.push_back(event[2].get<double>() - pressed_at[i]);
  }
  if (latency.size() != pressed_at.size()) {
    std::fprintf(stderr, "%zu presses but %zu events with the key held\n", pressed_at.size(),
                 latency.size());
    return;
  }
  std::string what =
      fmt::format("XTest press -> \"keys_held\" in the main page (main window {}, {} presses)",
                  hidden ? "hidden" : "shown", presses);
  print_figure(what.c_str(), latency);
  print_figure("  the same, read on the page's whole-millisecond clock", clock_latency);
  auto seen = plain.take_presses();
  if (plain_focused && seen.size() == pressed_at.size()) {
    std::vector<double> plain_latency;
    for (size_t i = 0; i < seen.size(); ++i) plain_latency.push_back(seen[i] - pressed_at[i]);
    print_figure("  the same presses in a plain GTK window", plain_latency);
    std::printf(
        "  p99 against the plain GTK window: %.2fx (%.2fx on the whole-millisecond clock)\n",
        percentile(latency, 0.99) / percentile(plain_latency, 0.99),
        percentile(clock_latency, 0.99) / percentile(plain_latency, 0.99));
  } else {
    std::fprintf(stderr, "the plain GTK window saw %zu of the %zu presses\n", seen.size(),
                 pressed_at.size());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
  std::string binary = argc > 2 ? argv[2] : (build / "src" / "lorvo").string();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  PlainWindow plain;
  measure(binary, presses, false, plain);
  measure(binary, presses, true, plain);
  curl_global_cleanup();
  return 0;
}
