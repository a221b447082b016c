// Start-up figures of the real application, run by hand inside the test
// desktop (not by ./test):
//   tests/env/desktop run -- build/bench/bench_startup [runs] [path/to/lorvo]
// For each run it starts the application through WebKitWebDriver in a fresh
// HOME and measures:
//   1. the time from the process start to the main window's start-up gate
//      opening (the page's "lorvo:initialized" performance mark);
//   2. the memory of every process of the application (lorvo and its WebKit
//      web and network processes) once the three windows' pages are loaded:
//      resident set (counts shared pages in every process) and proportional
//      set (shares them out, so the sum is what the application costs) and
//      private pages (mapped by no other process: steadier while other
//      programs on the machine map the same libraries) and dirty PSS (the
//      pages the processes wrote, shared out among them: what the
//      application itself made, the same whatever other programs map);
//   3. the first toast: from the main page sending it to the toast page's
//      first animation frame with its card in the document;
//   4. the same memory again once the application is idle: the toast gone
//      and the web process past the time in which it gives back the
//      buffers of pages that stopped drawing;
//   5. the same memory for a bare WebKitGTK page (one window, a static page),
//      started by this program in each run, as the floor, at both times;
//   6. the same for that bare page with two small transparent windows of the
//      overlays' sizes beside it in its web process, shown for 3 s and then
//      hidden: what three windows cost the engine alone;
//   7. after the idle reading, the first assistant panel: from the main page
//      entering agent mode to the panel's black filling most of the pill
//      window on the screen (the window shows nothing until its page has a
//      frame of the panel), then agent mode left again;
// and once, the size of the shipped web bundle (build/web/dist), raw and
// gzip-compressed, and what each of its two pages loads.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The WebDriver client of the end-to-end tests, compiled into this program.
#include "bare_page.h"
#include "e2e/webdriver.cpp"
#include "e2e/x_capture.cpp"

namespace fs = std::filesystem;
using lorvo::e2e::Home;
using lorvo::e2e::Session;

namespace {

struct ProcessInfo {
  pid_t pid;
  pid_t parent;
  std::string name;
};

std::vector<ProcessInfo> all_processes() {
  std::vector<ProcessInfo> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    out.push_back({static_cast<pid_t>(std::stoi(name)), parent, text.substr(open + 1, close - open - 1)});
  }
  return out;
}

// `root` and everything below it.
std::vector<ProcessInfo> process_tree(pid_t root) {
  auto processes = all_processes();
  std::vector<ProcessInfo> tree;
  for (const auto& p : processes)
    if (p.pid == root) tree.push_back(p);
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& p : processes)
      if (p.parent == tree[i].pid) tree.push_back(p);
  return tree;
}

// A "Name:   123 kB" field of a /proc status-style file, in kB.
long kb_field(const fs::path& file, const std::string& field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

// Seconds the process `pid` has been running, from its start time in clock
// ticks since boot.
double process_age_s(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: starttime
  double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  return uptime - started;
}

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Time left to the pages to settle before their memory is read.
constexpr auto kSettle = std::chrono::seconds(2);
// Time from the last frame (the toast's leaving) to the idle reading. Some
// ten seconds after its pages stop drawing, the web process hands back about
// ten megabytes of painting and compositing buffers, which the settled
// reading still counts.
constexpr auto kIdle = std::chrono::seconds(15);

struct Memory {
  long rss_kb = 0;
  long pss_kb = 0;
  long private_kb = 0;  // pages no other process maps
  long pss_dirty_kb = 0;  // written pages, shared out
  std::map<std::string, long> pss_by_name;
  std::map<std::string, long> pss_dirty_by_name;
  std::map<std::string, long> private_by_name;
  // Private memory of each process name by the kind of mapping it lies in.
  std::map<std::string, std::map<std::string, long>> private_by_kind;
};

struct Run {
  double ready_ms = NAN;
  double first_toast_ms = NAN;
  double first_panel_ms = NAN;
  Memory settled;  // kSettle after the pages loaded
  Memory idle;     // kIdle after the last frame
};

// The kind of a mapping, from the path at the end of its smaps header line:
// the malloc heap, anonymous memory (malloc's other arenas, thread stacks,
// the script engine's heaps, the GL driver's buffers), shared memory between
// the processes, the code and data of libraries, other files.
std::string mapping_kind(const std::string& header) {
  std::istringstream fields(header);
  std::string range, perms, offset, device, inode, path;
  fields >> range >> perms >> offset >> device >> inode;
  std::getline(fields, path);
  path.erase(0, path.find_first_not_of(' '));
  if (path.empty()) return "anon";
  if (path == "[heap]") return "heap";
  if (path.starts_with("[")) return "anon";
  if (path.starts_with("/memfd:") || path.starts_with("/dev/shm") || path.starts_with("/SYSV")) return "shm";
  if (path.find(".so") != std::string::npos) return "libs";
  return "files";
}

// Adds the private pages of every mapping of `pid` to `kinds`, by kind.
void add_private_by_kind(pid_t pid, std::map<std::string, long>& kinds) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, kind = "anon";
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A mapping's header starts with its address range ("55d0-55e0 r-xp ...");
    // the fields below it with a capitalised name and a colon.
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      kind = mapping_kind(line);
      continue;
    }
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
      kinds[kind] += std::atol(line.c_str() + line.find(':') + 1);
  }
}

// Adds the memory of `root` and everything below it to `run`.
void add_memory(Memory& run, pid_t root) {
  const auto tree = process_tree(root);
  for (auto p : tree) {
    // A child running the application's own executable (the keyboard
    // listener) is shown apart from the process that started it.
    if (p.pid != root && p.name == tree.front().name) p.name += " child";
    fs::path dir = "/proc/" + std::to_string(p.pid);
    long pss = kb_field(dir / "smaps_rollup", "Pss");
    long unshared = kb_field(dir / "smaps_rollup", "Private_Clean") +
                    kb_field(dir / "smaps_rollup", "Private_Dirty");
    run.rss_kb += kb_field(dir / "status", "VmRSS");
    run.pss_kb += pss;
    run.private_kb += unshared;
    long dirty = kb_field(dir / "smaps_rollup", "Pss_Dirty");
    run.pss_dirty_kb += dirty;
    run.pss_dirty_by_name[p.name] += dirty;
    run.pss_by_name[p.name] += pss;
    run.private_by_name[p.name] += unshared;
    add_private_by_kind(p.pid, run.private_by_kind[p.name]);
  }
}

// The handle of the window whose page address holds `flag`, or none.
std::optional<std::string> window_showing(Session& s, const std::vector<std::string>& handles,
                                          const std::string& flag) {
  for (const auto& handle : handles) {
    if (!s.switch_to_window(handle)) continue;
    auto found = s.execute("return location.search.includes(arguments[0]);", nlohmann::json::array({flag}));
    if (found && *found == nlohmann::json(true)) return handle;
  }
  return std::nullopt;
}

// Sends the application's first toast from the main page and answers the
// milliseconds to the toast page's first animation frame with the card in
// it; both pages read the same wall clock.
double first_toast_ms(Session& s, const std::string& main, const std::vector<std::string>& handles) {
  auto toast = window_showing(s, handles, "toast-overlay");
  if (!toast) return NAN;
  auto watching = s.execute(
      "window.__benchToastShown = null;"
      "new MutationObserver((_, watch) => {"
      "  if (!document.querySelector('#toast-card')) return;"
      "  watch.disconnect();"
      "  requestAnimationFrame(() => (window.__benchToastShown = performance.timeOrigin + performance.now()));"
      "}).observe(document.body, {childList: true, subtree: true});"
      "return true;");
  if (!watching || !s.switch_to_window(main)) return NAN;
  auto sent = s.execute_async(
      "const done = arguments[arguments.length - 1];"
      "const at = performance.timeOrigin + performance.now();"
      "window.__LORVO__.invoke('plugin:event|emit_to', {target: 'toast-overlay', event: 'toast', payload: {toast:"
      "  {id: 'bench-toast', title: 'Bench', message: 'The first toast.', toastType: 'info', duration: 5000}}})"
      "  .then(() => done(at), () => done(null));");
  if (!sent || !sent->is_number() || !s.switch_to_window(*toast)) return NAN;
  double shown = NAN;
  if (s.wait_for("window.__benchToastShown !== null", 20000)) {
    auto at = s.execute("return window.__benchToastShown;");
    if (at && at->is_number()) shown = at->get<double>() - sent->get<double>();
  }
  (void)s.switch_to_window(main);
  return shown;
}

// Enters agent mode from the main page and answers the milliseconds until
// the X server shows the assistant panel: its black over most of the pill
// window. Leaves agent mode again once it is measured.
double first_panel_ms(Session& s, const std::string& main) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return NAN;
  const Window root = DefaultRootWindow(display);
  const pid_t app = s.app_pid();
  const auto ours = [app](lorvo::e2e::x::XWindow, unsigned long pid) { return pid == static_cast<unsigned long>(app); };
  const lorvo::e2e::x::XWindow pill = lorvo::e2e::x::find_titled(display, root, "pill-overlay", ours);
  double shown = NAN;
  if (pill) {
    // A desktop of one colour that is not black, and the screen around the
    // pill's place before: what turns black after the switch is the panel.
    XSetWindowBackground(display, root, 0x507b3a);
    XClearWindow(display, root);
    XSync(display, False);
    const lorvo::e2e::x::Area at = lorvo::e2e::x::on_root(display, pill);
    const lorvo::e2e::x::Area around{std::max(0, at.x + at.width / 2 - 320), std::max(0, at.y + at.height - 400), 640,
                                     400};
    const auto before = lorvo::e2e::x::screen(display, around);
    const auto is_black = [](const uint8_t* p) { return p[0] < 15 && p[1] < 15 && p[2] < 15; };
    if (before && s.switch_to_window(main)) {
      const auto sent = std::chrono::steady_clock::now();
      auto entered = s.execute(
          "window.__lorvoStore.setState((d) => { d.activeRecordingMode = 'agent'; d.assistantInputMode = 'voice'; });"
          "return true;");
      // The empty panel is 424 x 120 and black but for its prompt and the pill.
      while (entered && std::chrono::steady_clock::now() - sent < std::chrono::seconds(20)) {
        const auto now = std::chrono::steady_clock::now();
        auto pixels = lorvo::e2e::x::screen(display, around);
        int black = 0;
        if (pixels && pixels->rgba.size() == before->rgba.size())
          for (size_t i = 0; i + 3 < pixels->rgba.size(); i += 4)
            black += is_black(&pixels->rgba[i]) && !is_black(&before->rgba[i]);
        if (black > 424 * 120 * 3 / 4) {
          shown = std::chrono::duration<double, std::milli>(now - sent).count();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      (void)s.execute("window.__lorvoStore.setState((d) => { d.activeRecordingMode = null; }); return true;");
    }
  }
  XCloseDisplay(display);
  return shown;
}

// Waits until the toast page holds no card any more: the toast has ended and
// left.
bool wait_toast_gone(Session& s, const std::string& main, const std::vector<std::string>& handles) {
  auto toast = window_showing(s, handles, "toast-overlay");
  if (!toast) return false;
  bool gone = s.wait_for("!document.querySelector('#toast-card')", 20000);
  (void)s.switch_to_window(main);
  return gone;
}

Run measure(const std::string& binary) {
  Run run;
  Home home;
  auto session = Session::start(binary, home.environment());
  if (!session) {
    std::fprintf(stderr, "cannot start the application: %s\n", session.error().c_str());
    return run;
  }
  Session& s = **session;
  if (!s.wait_for("performance.getEntriesByName('lorvo:initialized').length > 0", 60000)) {
    std::fprintf(stderr, "the start-up gate never opened\n");
    return run;
  }
  // The page's wall time of the mark and the process's age, read together.
  auto mark = s.execute(
      "return performance.timeOrigin + performance.getEntriesByName('lorvo:initialized')[0].startTime;");
  double now = wall_ms();
  double age_ms = process_age_s(s.app_pid()) * 1000.0;
  if (mark && mark->is_number()) run.ready_ms = mark->get<double>() - (now - age_ms);

  // The three windows' pages loaded and settled.
  auto main = s.current_window();
  auto handles = s.window_handles();
  if (main && handles) {
    for (const auto& handle : *handles) {
      if (!s.switch_to_window(handle)) continue;
      s.wait_for("document.readyState === 'complete'", 20000);
    }
    (void)s.switch_to_window(*main);
    if (handles->size() != 3) std::fprintf(stderr, "expected 3 windows, found %zu\n", handles->size());
  }
  std::this_thread::sleep_for(kSettle);
  add_memory(run.settled, s.app_pid());
  // After the memory: the toast's page grows while it shows the card.
  if (main && handles) {
    run.first_toast_ms = first_toast_ms(s, *main, *handles);
    if (!wait_toast_gone(s, *main, *handles)) std::fprintf(stderr, "the toast never left\n");
  }
  std::this_thread::sleep_for(kIdle);
  add_memory(run.idle, s.app_pid());
  if (main) run.first_panel_ms = first_panel_ms(s, *main);
  return run;
}

// The bare page's memory, measured as the application's: once its page has
// loaded, after the same settling time.
Run measure_bare(const fs::path& self, const char* way = "--bare-page") {
  Run run;
  int out[2];
  if (pipe(out) != 0) return run;
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(self.c_str(), self.c_str(), way, nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[128];
  bool loaded = false;
  while (!loaded && std::fgets(line, sizeof line, lines)) loaded = std::string(line).starts_with("bare page loaded");
  if (loaded) {
    std::this_thread::sleep_for(kSettle);
    add_memory(run.settled, child);
    std::this_thread::sleep_for(kIdle);
    add_memory(run.idle, child);
  } else {
    std::fprintf(stderr, "the bare page never loaded\n");
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::fclose(lines);
  return run;
}

// gzip at level 9, the size a server would send.
uintmax_t gzip_size(const std::string& bytes) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9);
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  GOutputStream* gzip = g_converter_output_stream_new(memory, G_CONVERTER(compressor));
  gsize written = 0;
  g_output_stream_write_all(gzip, bytes.data(), bytes.size(), &written, nullptr, nullptr);
  g_output_stream_close(gzip, nullptr, nullptr);
  uintmax_t size = g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory));
  g_object_unref(gzip);
  g_object_unref(memory);
  g_object_unref(compressor);
  return size;
}

void bundle_size(const fs::path& dist) {
  if (!fs::exists(dist)) {
    std::printf("bundle: %s not found (build with the web interface on)\n", dist.c_str());
    return;
  }
  uintmax_t raw = 0, gzipped = 0, largest_raw = 0, largest_gzip = 0;
  std::string largest;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    uintmax_t packed = gzip_size(bytes);
    raw += bytes.size();
    gzipped += packed;
    ++files;
    if (bytes.size() > largest_raw) {
      largest_raw = bytes.size();
      largest_gzip = packed;
      largest = fs::relative(entry.path(), dist).string();
    }
  }
  std::printf("bundle: %zu files, %.1f KiB raw, %.1f KiB gzip (largest %s: %.1f KiB raw, %.1f KiB gzip)\n",
              files, raw / 1024.0, gzipped / 1024.0, largest.c_str(), largest_raw / 1024.0,
              largest_gzip / 1024.0);
}

// What each page of the bundle (index.html for the main window, overlay.html
// for the pill and toast) loads before its first render: the files its
// markup names, raw.
void page_sizes(const fs::path& dist) {
  for (const char* page : {"index.html", "overlay.html"}) {
    std::ifstream in(dist / page);
    if (!in) {
      std::printf("page %s: not in the bundle\n", page);
      continue;
    }
    std::string html((std::istreambuf_iterator<char>(in)), {});
    uintmax_t bytes = html.size();
    for (const std::string attribute : {"src=\"/", "href=\"/"}) {
      for (size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
        size_t begin = at + attribute.size();
        size_t end = html.find('"', begin);
        std::error_code ec;
        uintmax_t size = fs::file_size(dist / html.substr(begin, end - begin), ec);
        if (!ec) bytes += size;
      }
    }
    std::printf("page %s: %.1f KiB of markup and scripts before the first render\n", page, bytes / 1024.0);
  }
}

// PSS and private memory of each process name of a run, in MiB.
void print_by_process(const char* title, const Memory& run) {
  std::printf("%s, PSS / private / dirty PSS MiB:", title);
  for (const auto& [name, kb] : run.pss_by_name)
    std::printf(" %s %.1f / %.1f / %.1f;", name.c_str(), kb / 1024.0, run.private_by_name.at(name) / 1024.0,
                run.pss_dirty_by_name.at(name) / 1024.0);
  std::printf("\n");
  for (const auto& [name, kinds] : run.private_by_kind) {
    std::printf("    %s private by mapping, MiB:", name.c_str());
    for (const auto& [kind, kb] : kinds) std::printf(" %s %.1f", kind.c_str(), kb / 1024.0);
    std::printf("\n");
  }
}

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One reading of the application beside the bare page's, in MiB.
void print_memory(const char* title, const Memory& app, const Memory& bare) {
  std::printf(
      "%s RSS %.1f MiB, private %.1f MiB, PSS %.1f MiB, dirty PSS %.1f MiB (bare page: private %.1f MiB, PSS %.1f MiB, "
      "dirty PSS %.1f MiB)\n",
      title, app.rss_kb / 1024.0, app.private_kb / 1024.0, app.pss_kb / 1024.0, app.pss_dirty_kb / 1024.0,
      bare.private_kb / 1024.0, bare.pss_kb / 1024.0, bare.pss_dirty_kb / 1024.0);
}

// The runs' readings taken at one point of the run, in MiB.
struct MemorySeries {
  std::vector<double> rss, pss, unshared, dirty, bare_pss, bare_unshared, bare_dirty;

  void add(const Memory& app, const Memory& bare) {
    rss.push_back(app.rss_kb / 1024.0);
    pss.push_back(app.pss_kb / 1024.0);
    unshared.push_back(app.private_kb / 1024.0);
    dirty.push_back(app.pss_dirty_kb / 1024.0);
    bare_pss.push_back(bare.pss_kb / 1024.0);
    bare_unshared.push_back(bare.private_kb / 1024.0);
    bare_dirty.push_back(bare.pss_dirty_kb / 1024.0);
  }

  void print_median() const {
    std::printf(
        "RSS %.1f MiB, private %.1f MiB, PSS %.1f MiB, dirty PSS %.1f MiB; bare page: private %.1f MiB, PSS %.1f MiB, "
        "dirty PSS %.1f MiB; PSS %.2fx the bare page, dirty PSS %.2fx\n",
        median(rss), median(unshared), median(pss), median(dirty), median(bare_unshared), median(bare_pss),
        median(bare_dirty), median(pss) / median(bare_pss), median(dirty) / median(bare_dirty));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare-page") return lorvo::bench::run_bare_page(true);
  if (argc > 1 && std::string(argv[1]) == "--bare-windows") return lorvo::bench::run_bare_windows();
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path build = self.parent_path().parent_path();
  std::string binary = argc > 2 ? argv[2] : (build / "src" / "lorvo").string();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::vector<double> ready, toast, panel;
  MemorySeries settled, idle;
  std::vector<double> windows_pss, windows_dirty;  // three bare windows, idle
  for (int i = 0; i < runs; ++i) {
    // Each run measures the bare page too: what other processes on the
    // machine share of the libraries moves both alike.
    Run bare = measure_bare(self);
    Run bare_windows = measure_bare(self, "--bare-windows");
    Run run = measure(binary);
    std::printf("run %d: process start -> main ready %.0f ms; first toast %.0f ms; first assistant panel %.0f ms; ",
                i + 1, run.ready_ms, run.first_toast_ms, run.first_panel_ms);
    print_memory("memory", run.settled, bare.settled);
    print_by_process("  application", run.settled);
    print_by_process("  bare page", bare.settled);
    std::printf("run %d idle: ", i + 1);
    print_memory("memory", run.idle, bare.idle);
    print_by_process("  application idle", run.idle);
    print_by_process("  bare page idle", bare.idle);
    std::printf("run %d idle, three bare windows: PSS %.1f MiB, %.2fx the bare page; dirty PSS %.1f MiB, %.2fx\n", i + 1,
                bare_windows.idle.pss_kb / 1024.0, double(bare_windows.idle.pss_kb) / double(bare.idle.pss_kb),
                bare_windows.idle.pss_dirty_kb / 1024.0,
                double(bare_windows.idle.pss_dirty_kb) / double(bare.idle.pss_dirty_kb));
    print_by_process("  three bare windows idle", bare_windows.idle);
    windows_pss.push_back(bare_windows.idle.pss_kb / 1024.0);
    windows_dirty.push_back(bare_windows.idle.pss_dirty_kb / 1024.0);
    std::fflush(stdout);
    ready.push_back(run.ready_ms);
    toast.push_back(run.first_toast_ms);
    panel.push_back(run.first_panel_ms);
    settled.add(run.settled, bare.settled);
    idle.add(run.idle, bare.idle);
  }
  std::printf("median of %d: main ready %.0f ms, first toast %.0f ms, first assistant panel %.0f ms, ", runs,
              median(ready), median(toast), median(panel));
  settled.print_median();
  std::printf("median of %d idle: ", runs);
  idle.print_median();
  std::printf("median of %d idle, three bare windows: PSS %.1f MiB, %.2fx the bare page; dirty PSS %.1f MiB, %.2fx\n",
              runs, median(windows_pss), median(windows_pss) / median(idle.bare_pss), median(windows_dirty),
              median(windows_dirty) / median(idle.bare_dirty));
  bundle_size(build / "web" / "dist");
  page_sizes(build / "web" / "dist");
  curl_global_cleanup();
  return 0;
}
