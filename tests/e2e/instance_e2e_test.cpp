// The main window's life in the tray: a close request hides it and the app
// lives on; a second launch brings it back and exits without touching the
// configuration folder; a start at login keeps it hidden.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "webdriver.h"

// Xlib's macros clash with GoogleTest's names; it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/x_errors.h"
#undef None
#undef Bool
#undef Status

extern char** environ;

namespace lorvo::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The first child of the driver is the application it started.
pid_t application_pid(pid_t driver) {
  std::ifstream children("/proc/" + std::to_string(driver) + "/task/" + std::to_string(driver) +
                         "/children");
  pid_t pid = 0;
  children >> pid;
  return pid;
}

// Asks the window manager to close the application's top-level window, as
// its title-bar button does.
bool request_close(pid_t pid) {
  testing::keep_going_on_x_errors();
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom close = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  Window root = DefaultRootWindow(display);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool sent = false;
  if (XGetWindowProperty(display, root, client_list, 0, 1024, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == 0 &&
      data) {
    auto* windows = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < count && !sent; ++i) {
      unsigned char* p = nullptr;
      unsigned long n = 0;
      if (XGetWindowProperty(display, windows[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                             &n, &after, &p) == 0 &&
          p) {
        if (n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(p)) == pid) {
          XEvent event{};
          event.xclient.type = ClientMessage;
          event.xclient.window = windows[i];
          event.xclient.message_type = close;
          event.xclient.format = 32;
          event.xclient.data.l[0] = CurrentTime;
          event.xclient.data.l[1] = 2;
          XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                     &event);
          XFlush(display);
          sent = true;
        }
        XFree(p);
      }
    }
    XFree(data);
  }
  XCloseDisplay(display);
  return sent;
}

// Every file below `dir` with its size and modification time.
std::map<std::string, std::pair<uintmax_t, long long>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<uintmax_t, long long>> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    auto time = entry.last_write_time().time_since_epoch().count();
    out[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                  static_cast<long long>(time)};
  }
  return out;
}

// Runs the executable to its end with `env`; its exit status, or -1 when it
// had not ended after `timeout`.
int run_to_end(const std::map<std::string, std::string>& env, std::chrono::seconds timeout) {
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = LORVO_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()) != 0) return -2;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(InstanceE2E,
     close_hides_main_and_a_second_launch_surfaces_it_without_touching_the_config_folder) {
  Home home;
  // Stands for the user's database: a second launch must leave it alone.
  fs::create_directories(home.config() / "com.lorvo.desktop");
  std::ofstream(home.config() / "com.lorvo.desktop" / "lorvo.db") << "database";

  auto started = Session::start(LORVO_BINARY, home.environment());
  ASSERT_TRUE(started) << started.error();
  auto& session = **started;
  ASSERT_TRUE(session.wait_for("window.__LORVO__ && document.visibilityState === 'visible'"));

  pid_t app = application_pid(session.driver_pid());
  ASSERT_GT(app, 0);
  ASSERT_TRUE(request_close(app));
  ASSERT_TRUE(session.wait_for("document.visibilityState === 'hidden'"));
  EXPECT_EQ(invoke_in_page(session, "get_hotkey_strategy"), json({{"ok", "listener"}}))
      << "the app lives on";

  // The first instance writes its own files while it starts (database,
  // settings); the second launch is judged once those writes are done.
  ASSERT_TRUE(session.wait_for("window.__lorvoStore && window.__lorvoStore.getState().initialized"));
  auto before = snapshot(home.config());
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto now = snapshot(home.config());
    if (now == before) break;
    before = std::move(now);
  }
  EXPECT_EQ(run_to_end(home.environment(), std::chrono::seconds(20)), 0);
  EXPECT_TRUE(session.wait_for("document.visibilityState === 'visible'"));
  EXPECT_EQ(snapshot(home.config()), before);
}

TEST(InstanceE2E, start_at_login_keeps_main_hidden_and_serving) {
  Home home;
  auto started = Session::start(LORVO_BINARY, home.environment(), {"--lorvo-autostart-hidden"});
  ASSERT_TRUE(started) << started.error();
  auto& session = **started;
  ASSERT_TRUE(session.wait_for("window.__LORVO__ && document.readyState === 'complete'"));
  EXPECT_EQ(session.execute("return document.visibilityState;").value_or(json()), "hidden");
  EXPECT_EQ(invoke_in_page(session, "surface_main_window"), json({{"ok", nullptr}}));
  EXPECT_TRUE(session.wait_for("document.visibilityState === 'visible'"));
}

TEST(InstanceE2E, sigterm_takes_the_normal_quit_path) {
  Home home;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : home.environment()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = LORVO_BINARY;
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp.data()), 0);
  // Running once its page (and so its web data folder) exists.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(home.root() / "data" / "com.lorvo.desktop" / "webview") &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the application did not quit on SIGTERM";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lorvo::e2e
