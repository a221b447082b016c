// Pairs of dictations pasted into a real Chromium <input>, 0.3 s apart, the
// way a user dictates twice in a row: how many pairs land exactly, how many
// lose a text without a word (the paste reported success), and how many are
// reported as not landed (the text left on the clipboard for the user). The
// page shows its field's value in its title, which the window manager
// reads, so the count needs no accessibility of its own; Escape empties the
// field between pairs.
//
// A silent loss shows under load, so run two desktops at once on two cores:
//   for i in 1 2; do taskset -c 0,1 tests/env/desktop run --
//     build/bench/insertion/bench_chromium_paste & done; wait
// (one line).
// Environment: LORVO_BENCH_ROUNDS (pairs, 30 by default), LORVO_CHROMIUM
// (the browser, "chromium" by default), LORVO_BENCH_A11Y=0 to start the
// browser without its accessibility tree (the paste cannot read the field
// then and gives the clipboard back a moment after the read).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/insertion.h"
#include "platform/linux/ewmh_x11.h"
#include "platform/linux/insertion/support/gtk_thread.h"
#include "platform/linux/insertion/support/target_app.h"

extern char** environ;

namespace {

using namespace lorvo;
using Clock = std::chrono::steady_clock;

const std::string kPhrase = "Grüße — naïve café, 東京 \"quoted\" $HOME & <tag> 🎉 1";
const std::string kSecondPhrase = "Grüße — naïve café, 東京 \"quoted\" $HOME & <tag> 🎉 2";

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>v:</title>
<input id="f" aria-label="Dictation field" autofocus>
<script>
const f = document.getElementById("f");
const show = () => { document.title = "v:" + encodeURIComponent(f.value); };
f.addEventListener("input", show);
f.addEventListener("keydown", (e) => { if (e.key === "Escape") { f.value = ""; show(); } });
f.focus();
</script>)";

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::string percent_encoded(const std::string& text) {
  // encodeURIComponent: letters, digits and -_.!~*'() stay.
  std::string out;
  const char* keep = "-_.!~*'()";
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr(keep, c)) {
      out += static_cast<char>(c);
      continue;
    }
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

std::string active_title() {
  std::string title;
  (void)platform::x11::with_display([&](Display* display) {
    auto window = platform::x11::active_window(display);
    if (!window) return;
    title = platform::x11::text_property(display, *window, "_NET_WM_NAME").value_or("");
  });
  return title;
}

void tap_escape() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  KeyCode escape = XKeysymToKeycode(display, XStringToKeysym("Escape"));
  XTestFakeKeyEvent(display, escape, True, CurrentTime);
  XTestFakeKeyEvent(display, escape, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

class Browser {
 public:
  explicit Browser(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    auto page = folder / "page.html";
    std::ofstream(page) << kPage;
    std::vector<std::string> args{env_or("LORVO_CHROMIUM", "chromium"),
                                  "--no-sandbox",
                                  "--user-data-dir=" + (folder / "profile").string(),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-gpu",
                                  "--password-store=basic",
                                  "--app=file://" + page.string()};
    if (env_or("LORVO_BENCH_A11Y", "1") != "0") {
      args.push_back("--force-renderer-accessibility");
      setenv("ACCESSIBILITY_ENABLED", "1", 1);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Browser() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace

int main() {
  int rounds = std::atoi(env_or("LORVO_BENCH_ROUNDS", "30").c_str());
  auto folder = std::filesystem::temp_directory_path() /
                ("lorvo-chromium-bench-" + std::to_string(getpid()));
  Browser browser(folder);
  if (!browser.started()) {
    std::fprintf(stderr, "cannot start %s\n", env_or("LORVO_CHROMIUM", "chromium").c_str());
    return 1;
  }
  if (!testing::eventually([] { return active_title() == "v:"; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the browser's page never came to the front\n");
    return 1;
  }
  platform::TextInserter inserter{platform::create_accessibility(),
                                  platform::create_clipboard(testing::GtkThread::shared()),
                                  platform::create_key_synthesizer()};
  const std::string expected = "v:" + percent_encoded(kPhrase + " " + kSecondPhrase + " ");
  int exact = 0, silent = 0, reported = 0;
  double total_ms = 0;
  for (int round = 0; round < rounds; ++round) {
    tap_escape();
    if (!testing::eventually([] { return active_title() == "v:"; }, std::chrono::seconds(10))) {
      std::fprintf(stderr, "the field could not be emptied\n");
      return 1;
    }
    auto began = Clock::now();
    auto first = std::async(std::launch::async, [&] {
      return inserter.paste_text_into_focused_field(kPhrase + " ", std::nullopt);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto second = inserter.paste_text_into_focused_field(kSecondPhrase + " ", std::nullopt);
    bool both_ok = first.get() && second;
    bool landed = testing::eventually([&] { return active_title() == expected; },
                                      std::chrono::seconds(3));
    total_ms += std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (landed)
      ++exact;
    else if (both_ok)
      ++silent;
    else
      ++reported;
    if (!landed) std::fprintf(stderr, "round %d: the field holds %s\n", round, active_title().c_str());
  }
  std::printf("chromium paste pairs: %d rounds, %d exact, %d lost silently, %d reported, "
              "%.0f ms per pair on average\n",
              rounds, exact, silent, reported, total_ms / rounds);
  std::filesystem::remove_all(folder);
  return silent == 0 ? 0 : 2;
}
