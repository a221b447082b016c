// CPU time of the real application, all of its processes together (lorvo,
// its WebKit web and network processes, the keyboard listener child), run
// by hand inside the test desktop (not by ./test):
//   tests/env/desktop run -- build/bench/bench_app_cpu [seconds] [path/to/lorvo] [parts]
//  1. idle: started as at login (main window hidden), settled, then measured
//     over `seconds` (default 60), with the threads that woke most; and
//     again started by hand, the main window shown (part "idle-shown");
//  2. a bare WebKitGTK page (one window, a static page, no script) measured
//     the same way in the same run, as the floor;
//  3. recording: start_recording from the main page, the test desktop's
//     microphone streaming, measured over 20 s, then stop_recording; once
//     with the overlay phase left idle (the capture and its events alone)
//     and once as a dictation runs it, with the phase "recording" and the
//     pill drawing its live waveform; and once more with the phase idle
//     while the page's own recording code runs the capture as a dictation
//     does (whatever it fetches or listens to while the user speaks),
//     whose cost is the difference to the first (part "gathering");
//  4. a bare WebKitGTK page drawing the pill's row of level bars at the
//     recorder's level rate in a transparent window of the pill's size
//     (part "bare-levels"), measured over 20 s: the engine's own cost of
//     such a waveform drawn by the page; the other ways of drawing the same
//     bars (bench/level_pages.h) are the parts "bare-levels-<name>", not
//     run unless named; "bare-levels-native" paints them from the window
//     over a still page, as the application's pill does.
// Each figure is split per process (by pid) with the threads that woke and
// used most, and the X server's own use over the same time is given beside
// it; a thread that ended during the run counts with its process.
// CPU is given in percent of one core.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bare_page.h"
#include "e2e/webdriver.cpp"

namespace fs = std::filesystem;
using lorvo::e2e::Home;
using lorvo::e2e::Session;

namespace {

constexpr auto kSettle = std::chrono::seconds(10);
constexpr int kRecordingSeconds = 20;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The fields after the command name of a /proc stat file.
std::vector<std::string> stat_fields(const std::string& text) {
  std::vector<std::string> fields;
  auto close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::string comm_of(const std::string& text) {
  auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return "?";
  return text.substr(open + 1, close - open - 1);
}

// `root` and everything below it.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto fields = stat_fields(read_text(entry.path() / "stat"));
    if (fields.size() > 1) parent_of[std::stoi(name)] = std::stoi(fields[1]);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parent_of)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

struct ThreadSample {
  std::string name;     // process/thread
  std::string process;  // process[pid]: the web processes share one name
  bool whole = false;   // the process itself: every thread, ended ones too
  double cpu_s = 0;
  long wakeups = 0;  // context switches, voluntary and not
};

// Every thread of the tree under `root`, by "pid/tid".
std::map<std::string, ThreadSample> sample(pid_t root) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, ThreadSample> out;
  for (pid_t pid : process_tree(root)) {
    fs::path dir = "/proc/" + std::to_string(pid);
    std::string process_stat = read_text(dir / "stat");
    std::string process = comm_of(process_stat);
    auto process_fields = stat_fields(process_stat);
    if (process_fields.size() < 13) continue;
    ThreadSample all;
    all.name = process + "/(all)";
    all.process = process + "[" + std::to_string(pid) + "]";
    all.whole = true;
    all.cpu_s = (std::stod(process_fields[11]) + std::stod(process_fields[12])) / tick;
    out[std::to_string(pid) + "/all"] = all;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(dir / "task", error)) {
      std::string stat = read_text(task.path() / "stat");
      auto fields = stat_fields(stat);
      if (fields.size() < 13) continue;
      ThreadSample t;
      t.name = process + "/" + comm_of(stat);
      t.process = process + "[" + std::to_string(pid) + "]";
      t.cpu_s = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
      std::istringstream status(read_text(task.path() / "status"));
      for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos)
          t.wakeups += std::atol(line.c_str() + line.find(':') + 1);
      out[std::to_string(pid) + "/" + task.path().filename().string()] = t;
    }
  }
  return out;
}

// The test desktop's X server (the Xvfb its run folder names), whose
// drawing on the application's behalf is part of what the application costs.
pid_t x_server_pid() {
  const char* desktop = std::getenv("LORVO_TEST_DESKTOP");
  if (!desktop) return 0;
  std::string pid = read_text(fs::path(desktop) / "xvfb.pid");
  return pid.empty() ? 0 : static_cast<pid_t>(std::atoi(pid.c_str()));
}

double process_cpu_s(pid_t pid) {
  auto fields = stat_fields(read_text("/proc/" + std::to_string(pid) + "/stat"));
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU of the whole tree over `seconds`, in percent of one core, and the
// threads that woke most; beside it the X server's.
double measure_cpu(const std::string& what, pid_t root, int seconds) {
  const pid_t x_server = x_server_pid();
  const double x_before = x_server ? process_cpu_s(x_server) : 0;
  auto before = sample(root);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = sample(root);
  const double x_used = x_server ? process_cpu_s(x_server) - x_before : 0;
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = 0;
  std::map<std::string, double> by_process;
  std::vector<std::pair<double, std::string>> wakers;
  std::vector<std::pair<double, std::string>> busiest;
  // A thread that ended during the run is missing from `after`: what the
  // process used beyond its live threads is shown as its ended threads.
  std::map<std::string, std::pair<std::string, double>> ended;
  for (const auto& [id, t] : after) {
    auto it = before.find(id);
    double used = t.cpu_s - (it == before.end() ? 0 : it->second.cpu_s);
    if (t.whole) {
      cpu += used;
      by_process[t.process] += used;
      ended[t.process].first = t.name.substr(0, t.name.find('/')) + "/(ended threads)";
      ended[t.process].second += used;
      continue;
    }
    long woke = t.wakeups - (it == before.end() ? 0 : it->second.wakeups);
    ended[t.process].second -= used;
    wakers.push_back({woke / elapsed, t.name});
    busiest.push_back({100 * used / elapsed, t.name});
  }
  for (const auto& [process, rest] : ended)
    if (rest.second > 0.005 * elapsed) busiest.push_back({100 * rest.second / elapsed, rest.first});
  std::sort(wakers.rbegin(), wakers.rend());
  std::sort(busiest.rbegin(), busiest.rend());
  std::printf("%s: %.2f %% of a core over %.0f s (", what.c_str(), 100 * cpu / elapsed, elapsed);
  bool first = true;
  for (const auto& [name, used] : by_process) {
    std::printf("%s%s %.2f %%", first ? "" : ", ", name.c_str(), 100 * used / elapsed);
    first = false;
  }
  std::printf(")\n  wake-ups/s:");
  for (size_t i = 0; i < std::min<size_t>(8, wakers.size()); ++i)
    std::printf("%s %s %.1f", i ? "," : "", wakers[i].second.c_str(), wakers[i].first);
  if (x_server) std::printf("\n  X server: %.2f %% of a core", 100 * x_used / elapsed);
  std::printf("\n  busiest threads (%% of a core):");
  for (size_t i = 0; i < std::min<size_t>(8, busiest.size()); ++i)
    std::printf("%s %s %.2f", i ? "," : "", busiest[i].second.c_str(), busiest[i].first);
  std::printf("\n");
  std::fflush(stdout);
  return 100 * cpu / elapsed;
}

// Runs this bench again with `args` as a bare page and measures it.
void bare_child(const fs::path& self, std::vector<std::string> args, const std::string& what,
                int seconds) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(kSettle);
  measure_cpu(what, child, seconds);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

void bare_page(const fs::path& self, int seconds) {
  bare_child(self, {"--bare-page"}, "bare WebKitGTK page, idle", seconds);
}

void bare_levels(const fs::path& self, const lorvo::bench::LevelPage& page) {
  bare_child(self, {"--bare-levels", page.name},
             "bare WebKitGTK page drawing level bars every " + std::to_string(page.step_ms) +
                 " ms in a 256 x 96 transparent window (" + page.name + ": " + page.about + ")",
             kRecordingSeconds);
}

// The bench part of a way of drawing the level bars.
std::string level_part(const lorvo::bench::LevelPage& page) {
  return page.name == std::string("canvas") ? "bare-levels" : std::string("bare-levels-") + page.name;
}

// The WebDriver handle of the pill's page, or empty.
std::string pill_window(Session& session) {
  auto start = session.current_window();
  auto handles = session.window_handles();
  if (!start || !handles) return {};
  std::string found;
  for (const auto& handle : *handles) {
    if (!session.switch_to_window(handle)) continue;
    auto search = session.execute("return location.search;");
    if (search && search->is_string() && search->get<std::string>().find("pill-overlay") != std::string::npos) {
      found = handle;
      break;
    }
  }
  (void)session.switch_to_window(*start);
  return found;
}

std::unique_ptr<Session> start_app(const std::string& binary, Home& home,
                                   std::vector<std::string> args) {
  auto session = Session::start(binary, home.environment(), std::move(args));
  if (!session) {
    std::fprintf(stderr, "cannot start the application: %s\n", session.error().c_str());
    return nullptr;
  }
  if (!(*session)->wait_for(
          "window.__lorvoStore && window.__lorvoStore.getState().initialized === true", 60000)) {
    std::fprintf(stderr, "the main window never initialized\n");
    return nullptr;
  }
  return std::move(*session);
}

void idle_app(const std::string& binary, int seconds) {
  Home home;
  auto session = start_app(binary, home, {"--lorvo-autostart-hidden"});
  if (!session) return;
  std::this_thread::sleep_for(kSettle);
  measure_cpu("application, idle, main window hidden", session->app_pid(), seconds);
}

// Stores the local user as onboarded and reloads the main page with it.
bool onboard(Session& session) {
  auto user = lorvo::e2e::invoke_in_page(session, "user_get_one");
  if (!user.contains("ok")) return false;
  nlohmann::json record = user["ok"].is_object()
                              ? user["ok"]
                              : nlohmann::json{{"id", "local-user-id"}, {"name", ""}, {"bio", ""}};
  record["onboarded"] = true;
  if (!lorvo::e2e::invoke_in_page(session, "user_set_one", {{"user", record}}).contains("ok")) return false;
  if (!session.execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;"))
    return false;
  return session.wait_for(
      "!window.__beforeReload && window.__lorvoStore && window.__lorvoStore.getState().initialized === true",
      60000);
}

// Idle with the main window shown on the home page, as after a start by
// hand: the page's timers and watches run as for a user looking at it.
void idle_shown_app(const std::string& binary, int seconds) {
  Home home;
  auto session = start_app(binary, home, {});
  if (!session || !onboard(*session)) {
    std::fprintf(stderr, "the main window could not be shown onboarded\n");
    return;
  }
  std::this_thread::sleep_for(kSettle);
  measure_cpu("application, idle, main window shown", session->app_pid(), seconds);
}

// Waits in the pill's page for `condition`.
bool pill_shows(Session& session, const std::string& pill, const std::string& condition) {
  auto main = session.current_window();
  if (!main || !session.switch_to_window(pill)) return false;
  bool shown = session.wait_for(condition, 30000);
  (void)session.switch_to_window(*main);
  return shown;
}

// The page records through its own dictation code (the transcription
// automation's recording, which starts and stops the recorder the way a
// dictation does), past the measured stretch.
constexpr const char* kGatherScript = R"JS(
  if (!window.__lorvoTranscription) return false;
  window.__lorvoTranscription.recordAndTranscribe({ milliseconds: 40000 }).catch(() => undefined);
  return true;
)JS";

// One recording of kRecordingSeconds; with `as_dictation` the overlay phase
// goes to "recording" as well, which shows the pill and its waveform; with
// `gathering` the page's own recording code runs it.
void recording_app(const std::string& binary, bool as_dictation, bool gathering = false) {
  Home home;
  auto session = start_app(binary, home, {"--lorvo-autostart-hidden"});
  if (!session) return;
  // The pill shows for a user past the first run only.
  if (as_dictation && !onboard(*session)) {
    std::fprintf(stderr, "the user could not be marked onboarded\n");
    return;
  }
  std::this_thread::sleep_for(kSettle);
  // A phase sent before the pill's page listens is not heard.
  std::string pill = as_dictation ? pill_window(*session) : std::string();
  if (as_dictation && (pill.empty() || !pill_shows(*session, pill, "!!document.getElementById('pill-root')"))) {
    std::fprintf(stderr, "the pill's page never started\n");
    return;
  }
  auto started = lorvo::e2e::invoke_in_page(*session, "start_recording");
  if (!started.contains("ok")) {
    std::fprintf(stderr, "start_recording failed: %s\n", started.dump().c_str());
    return;
  }
  if (gathering) {
    auto gathered = session->execute(kGatherScript);
    if (!gathered || *gathered != true) {
      std::fprintf(stderr, "cannot record through the page's own code\n");
      return;
    }
  }
  if (as_dictation) {
    (void)lorvo::e2e::invoke_in_page(*session, "set_phase", {{"phase", "recording"}});
    if (!pill_shows(*session, pill, "document.getElementById('pill-waveform')?.dataset.active === 'true'")) {
      std::fprintf(stderr, "the pill never showed its recording waveform\n");
      return;
    }
  }
  // The pill's grow animation and the first level events settle first.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  measure_cpu(as_dictation ? "application, recording as a dictation (phase \"recording\", pill shown)"
              : gathering  ? "application, recording through the page's own code (phase idle)"
                           : "application, recording (start_recording alone, phase idle)",
              session->app_pid(), kRecordingSeconds);
  (void)lorvo::e2e::invoke_in_page(*session, "stop_recording");
  if (as_dictation) (void)lorvo::e2e::invoke_in_page(*session, "set_phase", {{"phase", "idle"}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare-page") return lorvo::bench::run_bare_page(false);
  if (argc > 2 && std::string(argv[1]) == "--bare-levels") {
    const auto* page = lorvo::bench::find_level_page(argv[2]);
    return page ? lorvo::bench::run_bare_levels(*page) : 2;
  }
  int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path build = self.parent_path().parent_path();
  std::string binary = argc > 2 ? argv[2] : (build / "src" / "lorvo").string();
  // A third argument picks the parts, e.g. "dictation" or "idle,bare".
  std::string parts =
      argc > 3 ? argv[3] : "idle,idle-shown,bare,recording,dictation,bare-levels,gathering";
  auto wanted = [&](const std::string& part) { return ("," + parts + ",").find("," + part + ",") != std::string::npos; };
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (wanted("idle")) idle_app(binary, seconds);
  if (wanted("idle-shown")) idle_shown_app(binary, seconds);
  if (wanted("bare")) bare_page(self, seconds);
  if (wanted("recording")) recording_app(binary, false);
  if (wanted("dictation")) recording_app(binary, true);
  for (const auto& page : lorvo::bench::kLevelPages)
    if (wanted(level_part(page))) bare_levels(self, page);
  if (wanted("gathering")) recording_app(binary, false, true);
  curl_global_cleanup();
  return 0;
}
