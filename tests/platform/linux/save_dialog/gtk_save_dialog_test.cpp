// The real GTK save dialog, opened by export_transcription in a child process
// that runs the GTK main loop, and driven like a user would through the
// AT-SPI bus: type a file name and press Save (the archive is written there,
// the command replies true), or press Cancel (it replies false, no file).
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/command_table.h"
#include "commands/data/zip_listing.h"
#include "db/migrations.h"
#include "db/test_db.h"
#include "framework/dispatcher.h"
#include "platform/linux/gtk_save_dialog.h"
#include "state/database.h"
#include "support/fake_app.h"
#include "support/save_dialog_driver.h"

namespace lorvo::platform::gtk {
namespace {
namespace fs = std::filesystem;
namespace save_dialog = lorvo::testing::save_dialog;
using Clock = std::chrono::steady_clock;
using commands::json;

// An application whose main thread is the GTK main loop of this process.
class GtkApp : public testing::FakeApp {
 public:
  void post_to_main(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* t = static_cast<std::function<void()>*>(data);
          (*t)();
          delete t;
          return G_SOURCE_REMOVE;
        },
        heap);
  }
};

constexpr const char* kChildDir = "LORVO_SAVE_DIALOG_CHILD_DIR";
constexpr const char* kChildFd = "LORVO_SAVE_DIALOG_CHILD_FD";

void write_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
}

// The child: a migrated database with one entry, the GTK dialog in managed
// state, and export_transcription called from the main loop. Its reply goes
// to `out` as one line; the process then ends.
[[noreturn]] void run_child(const fs::path& dir, int out) {
  gtk_init(nullptr, nullptr);
  auto app = std::make_unique<GtkApp>();
  auto table = commands::build_command_table();
  fs::path db = dir / "lorvo.db";
  if (!db::run_migrations(db)) _exit(3);
  auto database = state::open_database(db::PoolOptions::for_file(db));
  if (!database) _exit(4);
  app->state().manage(std::move(*database));
  app->state().manage<SaveDialog>(
      make_save_dialog([raw = app.get()](auto task) { raw->post_to_main(task); }));
  json entry = {{"id", "abcdef123456"}, {"transcript", "spoken words"}, {"timestamp", 1}};
  if (!testing::call_command(table, *app, "transcription_create", {{"transcription", entry}}))
    _exit(5);
  commands::Call call;
  call.name = "export_transcription";
  call.payload = json{{"id", "abcdef123456"}};
  commands::dispatch(table, call, *app, [out](Result<json> reply) {
    write_line(out, reply ? reply->dump() : "error: " + reply.error());
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  _exit(0);
}

// Reads one line from `fd` within `limit`.
std::optional<std::string> read_line(int fd, std::chrono::seconds limit) {
  std::string line;
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

class GtkSaveDialogTest : public ::testing::Test {
 protected:
  // Starts the child with its dialog open; returns the dialog's node.
  AtspiAccessible* open_dialog() {
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    // A fresh image for the child: this process's accessibility client
    // state must not be inherited by the child's own accessibility bridge.
    child_ = ::fork();
    if (child_ == 0) {
      ::close(fds[0]);
      ::setenv(kChildDir, dir_.path().c_str(), 1);
      ::setenv(kChildFd, std::to_string(fds[1]).c_str(), 1);
      ::execl("/proc/self/exe", "save-dialog-child", "--gtest_filter=SaveDialogChild.*", nullptr);
      _exit(127);
    }
    ::close(fds[1]);
    reply_fd_ = fds[0];
    atspi_init();
    return save_dialog::wait_for_file_chooser(child_, std::chrono::seconds(30));
  }
  ~GtkSaveDialogTest() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (reply_fd_ >= 0) ::close(reply_fd_);
  }

  testing::TempDir dir_;
  pid_t child_ = -1;
  int reply_fd_ = -1;
};

TEST_F(GtkSaveDialogTest, typing_a_name_and_pressing_save_writes_the_archive_there) {
  AtspiAccessible* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr) << "no save dialog appeared";
  fs::path chosen = dir_ / "chosen name.zip";
  ASSERT_TRUE(save_dialog::type_file_name(dialog, chosen.string()));
  ASSERT_TRUE(save_dialog::press(dialog, "Save"));
  g_object_unref(dialog);
  auto reply = read_line(reply_fd_, std::chrono::seconds(30));
  ASSERT_TRUE(reply) << "the export never replied";
  EXPECT_EQ(*reply, "true");
  ASSERT_TRUE(fs::exists(chosen));
  EXPECT_EQ(testing::zip_entry_bytes(chosen, "processed.txt"), "spoken words");
}

TEST_F(GtkSaveDialogTest, pressing_cancel_replies_false_and_writes_nothing) {
  AtspiAccessible* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr) << "no save dialog appeared";
  ASSERT_TRUE(save_dialog::press(dialog, "Cancel"));
  g_object_unref(dialog);
  auto reply = read_line(reply_fd_, std::chrono::seconds(30));
  ASSERT_TRUE(reply) << "the export never replied";
  EXPECT_EQ(*reply, "false");
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    EXPECT_NE(e.path().extension(), ".zip");
}

// The child process of the tests above (started by them, skipped otherwise).
TEST(SaveDialogChild, serves_one_export) {
  const char* dir = std::getenv(kChildDir);
  const char* fd = std::getenv(kChildFd);
  if (!dir || !fd) GTEST_SKIP() << "runs only as the child of the save-dialog tests";
  run_child(dir, std::atoi(fd));
}

}  // namespace
}  // namespace lorvo::platform::gtk
