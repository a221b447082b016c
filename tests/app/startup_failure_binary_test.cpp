// The executable when its database cannot be opened: the cause, the path and
// fitting advice on the error stream and in the log file, the same in a
// dialog on the display, and status 1 once the dialog is closed. The dialog is found by its title
// on the real X server and closed the way a window manager closes it. The
// disk-level causes are real mounts (a full tmpfs, a read-only bind mount)
// in a mount namespace of the executable's own; where this machine lets no
// test mount, those cases are skipped with the reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "app/run_binary.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <unistd.h>

// Xlib's macros clash with GoogleTest's names; it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kDialogTitle = "Lorvo could not start";

std::optional<std::string> window_name(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    std::string text(name);
    XFree(name);
    return text;
  }
  return std::nullopt;
}

std::optional<Window> find_titled(Display* display, Window window, const std::string& title) {
  if (window_name(display, window) == title) return window;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = find_titled(display, children[i], title);
  if (children) XFree(children);
  return found;
}

// Waits for the state "a window with this title is mapped", bounded.
std::optional<Window> wait_for_window(Display* display, const std::string& title,
                                      std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = find_titled(display, DefaultRootWindow(display), title)) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, *w, &attributes) && attributes.map_state == IsViewable)
        return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

void ask_to_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

constexpr const char* kUnshare = "/usr/bin/unshare";

struct Case {
  const char* name;
  std::function<void(const fs::path& config)> arrange;
  std::vector<std::string> expected;  // "{config}" stands for the configuration folder
  // Shell commands run in the executable's mount namespace before it starts,
  // "$1" being the configuration folder; empty: no namespace.
  std::string mount = {};
};

// unshare(1)'s options for a private mount namespace: as root, or for
// another user as root of a user namespace of its own.
std::vector<std::string> mount_namespace_options() {
  std::vector<std::string> options = {"--mount", "--propagation", "private"};
  if (::geteuid() != 0) options.insert(options.begin(), {"--user", "--map-root-user"});
  return options;
}

class StartupFailureDialog : public ::testing::Test {
 protected:
  lorvo::testing::BinaryLaunch launch() {
    lorvo::testing::BinaryLaunch l;
    l.env = {{"HOME", (root_.path() / "home").string()},
             {"XDG_CONFIG_HOME", (root_.path() / "config").string()},
             {"XDG_DATA_HOME", (root_.path() / "data").string()},
             {"XDG_STATE_HOME", (root_.path() / "state").string()},
             {"XDG_CACHE_HOME", (root_.path() / "cache").string()}};
    l.time_limit = std::chrono::seconds(90);
    return l;
  }

  // The executable started after `mount` ran in a mount namespace of its own.
  static lorvo::testing::BinaryLaunch in_mount_namespace(lorvo::testing::BinaryLaunch l,
                                                         const std::string& mount,
                                                         const fs::path& config) {
    std::string binary = l.binary.string();
    l.binary = kUnshare;
    l.args = mount_namespace_options();
    l.args.insert(l.args.end(),
                  {"/bin/sh", "-c", mount + " && exec \"$2\"", "sh", config.string(), binary});
    return l;
  }

  // Why this machine lets no test mount a file system; empty when it does.
  std::string mounting_refused() {
    fs::path probe = root_.path() / "probe";
    fs::create_directories(probe);
    lorvo::testing::BinaryLaunch l;
    l.binary = kUnshare;
    l.args = mount_namespace_options();
    l.args.insert(l.args.end(), {"/bin/sh", "-c", "mount -t tmpfs tmpfs \"$1\"", "sh", probe});
    auto run = lorvo::testing::run_binary(l);
    if (run.exit_status == 0) return {};
    return "unshare and mount ended with " +
           (run.exit_status ? std::to_string(*run.exit_status) : std::string("no status")) + ": " +
           run.err;
  }

  // Starts the executable on the arranged folders and checks the error
  // stream, the dialog and the exit status.
  void expect_explained(Display* display, const Case& c) {
    fs::remove_all(root_.path());
    fs::create_directories(root_.path());
    fs::path config = root_.path() / "config" / "com.lorvo.desktop";
    c.arrange(config);
    auto l = c.mount.empty() ? launch() : in_mount_namespace(launch(), c.mount, config);
    lorvo::testing::BinaryRun run;
    std::thread runner([&] { run = lorvo::testing::run_binary(l); });
    auto dialog = wait_for_window(display, kDialogTitle, std::chrono::seconds(60));
    EXPECT_TRUE(dialog) << c.name << ": no dialog titled " << kDialogTitle;
    if (dialog) ask_to_close(display, *dialog);
    runner.join();
    EXPECT_EQ(run.exit_status, 1) << c.name << "\n" << run.err;
    EXPECT_THAT(run.err, HasSubstr("[startup] ERROR: Application runtime failed: ")) << c.name;
    for (const auto& line : c.expected)
      EXPECT_THAT(run.err, HasSubstr(expanded(line, config) + "\n")) << c.name;
    EXPECT_THAT(run.err, Not(HasSubstr("migration issue"))) << c.name;
    EXPECT_THAT(run.err, Not(HasSubstr("Try deleting"))) << c.name;
    // A diagnostics export made once the cause is fixed still tells it.
    std::string log =
        read_file(root_.path() / "state" / "com.lorvo.desktop" / "logs" / "lorvo.log");
    EXPECT_THAT(log, HasSubstr("[startup] ERROR: Application runtime failed: ")) << c.name;
    for (const auto& line : c.expected)
      EXPECT_THAT(log, HasSubstr(expanded(line, config) + "\n")) << c.name << ": not in lorvo.log";
  }

  static std::string expanded(std::string line, const fs::path& config) {
    if (auto at = line.find("{config}"); at != std::string::npos)
      line.replace(at, 8, config.string());
    return line;
  }

  static std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::string note_pid(pid_t pid) { return "pid=" + std::to_string(pid); }

  lorvo::testing::TempDir root_;
};

TEST_F(StartupFailureDialog,
       a_database_that_cannot_be_opened_is_explained_on_stderr_and_in_a_dialog) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "the tests run inside the headless desktop";
  const Case cases[] = {
      {"the database path is a folder",
       [](const fs::path& config) { fs::create_directories(config / "lorvo.db"); },
       {"[startup] The database could not be opened: {config}/lorvo.db",
        "[startup] Reason: Is a directory",
        "[startup] {config}/lorvo.db is a folder where the database file belongs."}},
      {"the configuration folder is a file",
       [](const fs::path& config) {
         fs::create_directories(config.parent_path());
         std::ofstream(config) << "not a folder";
       },
       {"[startup] The database could not be opened: {config}", "[startup] Reason: Not a directory",
        "[startup] {config} is a file where a folder belongs."}},
  };
  for (const auto& c : cases) expect_explained(display, c);
  XCloseDisplay(display);
}

TEST_F(StartupFailureDialog, a_full_or_read_only_disk_is_named_as_such_with_its_remedy) {
  if (auto refused = mounting_refused(); !refused.empty())
    GTEST_SKIP() << "this machine lets no test mount a file system (" << refused << ")";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "the tests run inside the headless desktop";
  auto make_folder = [](const fs::path& config) { fs::create_directories(config); };
  const Case cases[] = {
      {"the configuration folder is on a full disk",
       make_folder,
       {"[startup] The database could not be opened: {config}",
        "[startup] Reason: No space left on device",
        "[startup] The disk that holds {config} is full.",
        "[startup] Free some space on it, then restart."},
       "mount -t tmpfs -o size=64k tmpfs \"$1\" && "
       "{ cat /dev/zero >\"$1/filler\" 2>/dev/null || true; }"},
      {"the configuration folder is on a read-only mount",
       make_folder,
       {"[startup] The database could not be opened: {config}",
        "[startup] Reason: Read-only file system",
        "[startup] The disk that holds {config} is mounted read-only.",
        "[startup] Mount it for writing (or free the disk of errors), then restart."},
       "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\""},
  };
  for (const auto& c : cases) expect_explained(display, c);
  XCloseDisplay(display);
}

// Every file below `dir` with its size and modification time.
std::map<std::string, std::pair<uintmax_t, long long>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<uintmax_t, long long>> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    auto time = it->last_write_time(ec).time_since_epoch().count();
    out[it->path().string()] = {it->is_regular_file(ec) ? it->file_size(ec) : 0,
                                static_cast<long long>(time)};
  }
  return out;
}

// A second login or a nested session has a session bus of its own, where
// the single-instance name is free: the configuration folder's lock must
// still keep the second instance from starting on the first one's files.
TEST_F(StartupFailureDialog,
       a_second_instance_on_another_session_bus_names_the_running_one_and_touches_nothing) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "the tests run inside the headless desktop";
  fs::path config = root_.path() / "config" / "com.lorvo.desktop";
  fs::path log = root_.path() / "state" / "com.lorvo.desktop" / "logs" / "lorvo.log";
  lorvo::testing::RunningBinary first(launch());
  ASSERT_TRUE(lorvo::testing::wait_until(
      [&] {
        return fs::exists(config / "agent-api.json") &&
               read_file(config / "instance.lock").find(note_pid(first.pid())) != std::string::npos;
      },
      std::chrono::seconds(60)))
      << "the first instance never started";
  // The first instance writes its own files while it starts; the second is
  // judged once they stand still.
  auto before = snapshot(config);
  ASSERT_TRUE(lorvo::testing::wait_until(
      [&] {
        auto now = snapshot(config);
        bool still = now == before;
        before = std::move(now);
        return still;
      },
      std::chrono::seconds(30)));

  auto second = launch();
  second.args = {"--", second.binary.string()};
  second.binary = "/usr/bin/dbus-run-session";
  second.time_limit = std::chrono::seconds(90);
  lorvo::testing::BinaryRun run;
  std::thread runner([&] { run = lorvo::testing::run_binary(second); });
  auto dialog = wait_for_window(display, kDialogTitle, std::chrono::seconds(60));
  EXPECT_TRUE(dialog) << "the second instance showed no dialog titled " << kDialogTitle;
  if (dialog) ask_to_close(display, *dialog);
  runner.join();
  XCloseDisplay(display);

  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("[startup] Lorvo is already running with this configuration "
                                 "folder: " +
                                 config.string() + "\n"));
  EXPECT_THAT(run.err, HasSubstr("[startup] Reason: It is in use by process " +
                                 std::to_string(first.pid()) + " on "));
  EXPECT_EQ(snapshot(config), before) << "the second instance changed the configuration folder";
  EXPECT_THAT(read_file(log), Not(HasSubstr("already running")))
      << "the second instance wrote into the first one's log";
  EXPECT_TRUE(first.running()) << "the first instance did not live on";
  EXPECT_EQ(first.end(), 0);
}

}  // namespace
