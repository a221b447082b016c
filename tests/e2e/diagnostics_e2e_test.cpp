// The Diagnostics dialog against the real application: "Export" opens the
// real GTK save dialog, which a helper process answers like a user through
// the AT-SPI bus of the application's session (type a name, press Save), and
// the archive lands there with the page's report and the sanitised logs;
// "Open logs" reaches the desktop's file manager, here a stand-in that owns
// the file manager's D-Bus name on the application's private session bus
// and records what it was asked to show.
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/data/zip_listing.h"
#include "desktop_session.h"
#include "support/save_dialog_driver.h"

namespace lorvo::e2e {
namespace {

namespace fs = std::filesystem;
namespace save_dialog = testing::save_dialog;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kDriverPid = "LORVO_DIAGNOSTICS_DRIVER_PID";
constexpr const char* kDriverFile = "LORVO_DIAGNOSTICS_DRIVER_FILE";

constexpr const char* kLoaded =
    "window.__LORVO__ && window.__lorvoStore && window.__lorvoStore.getState().initialized";

// --- The save-dialog driver (runs in a process of its own) ---------------

// Starts this test binary again as the driver, to save into `file` from the
// dialog of process `app`: a fresh process, so that no accessibility client
// state of this one is inherited.
pid_t start_driver(pid_t app, const fs::path& file) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kDriverPid, std::to_string(app).c_str(), 1);
    ::setenv(kDriverFile, file.c_str(), 1);
    ::execl("/proc/self/exe", "diagnostics-save-driver", "--gtest_filter=DiagnosticsSaveDriver.*",
            nullptr);
    _exit(127);
  }
  return child;
}

// The driver's exit status, or -1 when it did not end within `limit`.
int await_driver(pid_t child, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

TEST(DiagnosticsSaveDriver, answers_the_save_dialog) {
  const char* pid = std::getenv(kDriverPid);
  const char* file = std::getenv(kDriverFile);
  if (!pid || !file) GTEST_SKIP() << "runs only as the driver of the diagnostics export test";
  atspi_init();
  AtspiAccessible* dialog =
      save_dialog::wait_for_file_chooser(static_cast<pid_t>(std::atoi(pid)), std::chrono::seconds(30));
  if (!dialog) _exit(2);
  if (!save_dialog::type_file_name(dialog, file)) _exit(3);
  if (!save_dialog::press(dialog, "Save")) _exit(4);
  g_object_unref(dialog);
  _exit(0);
}

// --- The file manager stand-in ------------------------------------------

constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

// Owns org.freedesktop.FileManager1 on the bus at `address` and records the
// URIs of every ShowItems call, serving on a main context of its own.
class FakeFileManager {
 public:
  explicit FakeFileManager(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owns_name() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    if (std::string(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(self->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.push_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    guint object = 0, name = 0;
    if (bus && node) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      object =
          g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                            node->interfaces[0], &vtable, this, nullptr, nullptr);
      name = g_bus_own_name_on_connection(
          bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
          +[](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<FakeFileManager*>(data);
            std::lock_guard lock(self->mutex_);
            self->owned_ = true;
          },
          nullptr, this, nullptr);
    }
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::string> shown_;
};

// --- The tests ------------------------------------------------------------

class DiagnosticsE2E : public AppE2ETest {
 protected:
  fs::path log_dir() const { return home_.root() / "state" / "com.lorvo.desktop" / "logs"; }

  void open_dialog(const std::map<std::string, std::string>& env) {
    ASSERT_NO_FATAL_FAILURE(start_app(env, kLoaded));
    auto opened = run_in_page(
        *session_,
        "window.__lorvoStore.setState(d => { d.settings.diagnosticsDialogOpen = true; });");
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(session_->wait_for(button_script("Export") + " !== undefined"))
        << "the diagnostics dialog never showed";
  }
  // The private home on the desktop's own session bus, whose accessibility
  // registry the save-dialog driver reads (serial tests: no other instance
  // of the application is on it meanwhile).
  std::map<std::string, std::string> desktop_bus_environment() const {
    auto env = home_.environment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
      if (const char* value = std::getenv(name)) env[name] = value;
    return env;
  }
  static std::string button_script(const std::string& text) {
    return "[...document.querySelectorAll('button')].find(b => b.textContent === '" + text + "')";
  }
  void click(const std::string& text) {
    auto clicked = run_in_page(*session_, button_script(text) + ".click();");
    ASSERT_TRUE(clicked.contains("ok")) << clicked.dump();
  }
};

TEST_F(DiagnosticsE2E, export_saves_the_report_and_the_sanitised_logs_where_the_user_chose) {
  fs::create_directories(log_dir());
  std::ofstream(log_dir() / "earlier.log")
      << "[2026-01-01][10:00:00.000][INFO][desktop_lib::app] Processed transcript: my secret "
         "words\n"
         "[2026-01-01][10:00:00.001][INFO][desktop_lib::app] kept line\n";
  ASSERT_NO_FATAL_FAILURE(open_dialog(desktop_bus_environment()));
  fs::path chosen = home_.root() / "home" / "exported diagnostics.zip";
  click("Export");
  pid_t driver = start_driver(session_->app_pid(), chosen);
  ASSERT_EQ(await_driver(driver, std::chrono::seconds(60)), 0)
      << "the save dialog was not answered";
  ASSERT_TRUE(session_->wait_for(
      "window.__lorvoStore.getState().snackbarMessage === 'Diagnostics exported successfully'",
      20000))
      << "the page never said the export was written";

  auto entries = testing::zip_entries(chosen);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().name, "diagnostics.txt");
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "logs/lorvo.log"), names.end());
  std::string report = testing::zip_entry_bytes(chosen, "diagnostics.txt");
  EXPECT_EQ(report.rfind("=== Lorvo Diagnostics ===\nGenerated: ", 0), 0u) << report;
  EXPECT_NE(report.find("\nApp version: " LORVO_VERSION "\n"), std::string::npos) << report;
  EXPECT_EQ(testing::zip_entry_bytes(chosen, "logs/earlier.log"),
            "[2026-01-01][10:00:00.000][INFO][desktop_lib::app] Processed transcript: [REDACTED]\n"
            "[2026-01-01][10:00:00.001][INFO][desktop_lib::app] kept line\n");
  EXPECT_TRUE(testing::zip_is_sound(chosen));
}

TEST_F(DiagnosticsE2E, open_logs_shows_the_log_folder_in_the_file_manager) {
  FakeFileManager file_manager(home_.environment()["DBUS_SESSION_BUS_ADDRESS"]);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!file_manager.owns_name() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(file_manager.owns_name()) << "the stand-in never owned the file manager's name";
  ASSERT_NO_FATAL_FAILURE(open_dialog(home_.environment()));
  click("Open logs");
  deadline = Clock::now() + std::chrono::seconds(20);
  while (file_manager.shown().empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file://" + log_dir().string()});
}

}  // namespace
}  // namespace lorvo::e2e
