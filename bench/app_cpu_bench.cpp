// CPU time of the real application, all of its processes together (lorvo,
// its WebKit web and network processes, the keyboard listener child), run
// by hand inside the test desktop (not by ./test):
//   tests/env/desktop run -- build/bench/bench_app_cpu [seconds] [path/to/lorvo]
//  1. idle: started as at login (main window hidden), settled, then measured
//     over `seconds` (default 60), with the threads that woke most;
//  2. a bare WebKitGTK page (one window, a static page, no script) measured
//     the same way in the same run, as the floor;
//  3. recording: start_recording from the main page, the test desktop's
//     microphone streaming, measured over 20 s, then stop_recording.
// CPU is given in percent of one core.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
  std::string name;  // process/thread
  double cpu_s = 0;
  long wakeups = 0;  // context switches, voluntary and not
};

// Every thread of the tree under `root`, by "pid/tid".
std::map<std::string, ThreadSample> sample(pid_t root) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, ThreadSample> out;
  for (pid_t pid : process_tree(root)) {
    fs::path dir = "/proc/" + std::to_string(pid);
    std::string process = comm_of(read_text(dir / "stat"));
    std::error_code error;
    for (const auto& task : fs::directory_iterator(dir / "task", error)) {
      std::string stat = read_text(task.path() / "stat");
      auto fields = stat_fields(stat);
      if (fields.size() < 13) continue;
      ThreadSample t;
      t.name = process + "/" + comm_of(stat);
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

// CPU of the whole tree over `seconds`, in percent of one core, and the
// threads that woke most.
double measure_cpu(const std::string& what, pid_t root, int seconds) {
  auto before = sample(root);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = sample(root);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = 0;
  std::map<std::string, double> by_process;
  std::vector<std::pair<double, std::string>> wakers;
  for (const auto& [id, t] : after) {
    auto it = before.find(id);
    double used = t.cpu_s - (it == before.end() ? 0 : it->second.cpu_s);
    long woke = t.wakeups - (it == before.end() ? 0 : it->second.wakeups);
    cpu += used;
    by_process[t.name.substr(0, t.name.find('/'))] += used;
    wakers.push_back({woke / elapsed, t.name});
  }
  std::sort(wakers.rbegin(), wakers.rend());
  std::printf("%s: %.2f %% of a core over %.0f s (", what.c_str(), 100 * cpu / elapsed, elapsed);
  bool first = true;
  for (const auto& [name, used] : by_process) {
    std::printf("%s%s %.2f %%", first ? "" : ", ", name.c_str(), 100 * used / elapsed);
    first = false;
  }
  std::printf(")\n  wake-ups/s:");
  for (size_t i = 0; i < std::min<size_t>(8, wakers.size()); ++i)
    std::printf("%s %s %.1f", i ? "," : "", wakers[i].second.c_str(), wakers[i].first);
  std::printf("\n");
  std::fflush(stdout);
  return 100 * cpu / elapsed;
}

constexpr const char* kBarePage =
    "<!doctype html><html><head><title>bare</title></head><body><p>A bare page.</p></body></html>";

// The floor: one GTK window with one web view showing a static page.
int run_bare_page() {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kBarePage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

void bare_page(const fs::path& self, int seconds) {
  pid_t child = fork();
  if (child == 0) {
    execl(self.c_str(), self.c_str(), "--bare-page", nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(kSettle);
  measure_cpu("bare WebKitGTK page, idle", child, seconds);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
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

void recording_app(const std::string& binary) {
  Home home;
  auto session = start_app(binary, home, {"--lorvo-autostart-hidden"});
  if (!session) return;
  std::this_thread::sleep_for(kSettle);
  auto started = lorvo::e2e::invoke_in_page(*session, "start_recording");
  if (!started.contains("ok")) {
    std::fprintf(stderr, "start_recording failed: %s\n", started.dump().c_str());
    return;
  }
  measure_cpu("application, recording (start_recording from the main page)", session->app_pid(),
              kRecordingSeconds);
  (void)lorvo::e2e::invoke_in_page(*session, "stop_recording");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare-page") return run_bare_page();
  int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path build = self.parent_path().parent_path();
  std::string binary = argc > 2 ? argv[2] : (build / "src" / "lorvo").string();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  idle_app(binary, seconds);
  bare_page(self, seconds);
  recording_app(binary);
  curl_global_cleanup();
  return 0;
}
