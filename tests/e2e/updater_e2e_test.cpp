// The update flow in the real application. Without endpoints every check
// fails: no "Update ready" entry, and the tray's "Install Update" stays
// off. Against the loopback update server the entry appears, the tray item
// turns on, the entry opens "Update available" with the version and the
// Markdown notes, and "Later" closes it. Last, a copy of the application
// started from a temporary folder installs itself (the same executable,
// signed at test time) and restarts into the new file.
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_session.h"
#include "fakes/fake_update_server.h"
#include "support/temp_dir.h"

namespace lorvo::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The checks run left to right, so the expression is simply false, not an error, while the page's
// scripts have not yet set the store. The dashboard must be there as well, since the tests look
// for the entry inside it.
constexpr const char* kReady =
    "window.__lorvoStore && window.__lorvoStore.getState().initialized === true && "
    "document.getElementById('dashboard') !== null";
// Holds double quotes, so it has to be escaped or passed as an argument when it goes into a
// script.
constexpr const char* kEntry = "#dashboard-navigation [data-path=\"#update-ready\"]";
// The item's id in the tray menu, sent as the integer of the GetProperty call below.
constexpr int kInstallUpdateItem = 2;

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A test signs its payload with signer_, publishes it on server_ and hands the server's endpoint
// and the signer's public key to the application through environment(). The key must come from the
// signer that made the signature.
class UpdaterE2E : public AppE2ETest {
 protected:
  std::map<std::string, std::string> environment(const std::string& endpoints,
                                                 const std::string& pubkey) {
    // Both variables are erased first, so an empty argument means that the variable is absent, not
    // set to an empty value or to one the home brought along.
    auto env = home_.environment();
    env.erase("LORVO_UPDATER_ENDPOINTS");
    env.erase("LORVO_UPDATER_PUBKEY");
    if (!endpoints.empty()) env["LORVO_UPDATER_ENDPOINTS"] = endpoints;
    if (!pubkey.empty()) env["LORVO_UPDATER_PUBKEY"] = pubkey;
    return env;
  }

  // Reads the page's state afresh on each call. If the script fails, the null json makes the
  // callers' comparisons fail as well.
  json updater_state() {
    auto state = session_->execute("return window.__lorvoStore.getState().updater;");
    EXPECT_TRUE(state) << state.error();
    return state ? *state : json();
  }

  // Whether the tray's "Install Update" item is on, read from the menu the
  // application publishes on its session bus.
  std::optional<bool> install_update_enabled() {
    auto address = home_.environment()["DBUS_SESSION_BUS_ADDRESS"];
    GError* error = nullptr;
    // A connection of its own to the application's bus, because the test process may have another
    // session bus. The message bus flag makes GLib say Hello, without which the bus would not
    // route the call.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      // The test is marked as failed here, and the nullopt equals neither true nor false, so no
      // caller can take a failed read for an item that is off.
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return std::nullopt;
    }
    // The tray's bus name carries the process id: 4242 gives org.kde.StatusNotifierItem-4242-1.
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(session_->app_pid()) + "-1";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetProperty",
        g_variant_new("(is)", kInstallUpdateItem, "enabled"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    // The reply holds its own data, so the connection can go before it is read.
    g_object_unref(bus);
    if (!reply) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return std::nullopt;
    }
    GVariant* value = nullptr;
    // "(v)" unpacks the variant into a new reference, so the value and the reply are each released
    // below.
    g_variant_get(reply, "(v)", &value);
    bool enabled = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
  }

  // Polls, since the tray follows the page's state with a delay of its own.
  bool wait_for_tray(bool enabled) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (install_update_enabled() == enabled) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  Status click(const std::string& selector) {
    // dump() turns the selector into a quoted JavaScript string with its inner quotes escaped; the
    // click below passes it as an argument instead.
    if (!session_->wait_for("document.querySelector(" + json(selector).dump() + ") !== null"))
      return fail("nothing matches " + selector);
    auto clicked = session_->execute("document.querySelector(arguments[0]).click(); return true;",
                                     json::array({selector}));
    if (!clicked) return fail(clicked.error());
    return {};
  }

  Status click_button(const std::string& text) {
    // Looks once, without waiting, so the dialog must be open already. The text must match
    // exactly: "Update" does not find a button with a longer label.
    auto clicked = session_->execute(
        "const b = [...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent "
        "=== arguments[0]);"
        "if (!b) return false; b.click(); return true;",
        json::array({text}));
    if (!clicked) return fail(clicked.error());
    if (!clicked->get<bool>()) return fail("no button " + text);
    return {};
  }

  fakes::UpdateSigner signer_;
  fakes::FakeUpdateServer server_;
};

TEST_F(UpdaterE2E, without_endpoints_the_check_fails_and_nothing_offers_an_update) {
  start_app(environment("", ""), kReady);
  // The absence of an entry means something only once the check has ended, so this wait has to
  // come first.
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().updater.status === 'error'"));
  EXPECT_EQ(updater_state()["errorMessage"], "Updater does not have any endpoints set.");
  auto entry = session_->execute("return document.querySelector(arguments[0]) === null;",
                                 json::array({kEntry}));
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(*entry, json(true));
  EXPECT_EQ(install_update_enabled(), false);
  EXPECT_EQ(updater_state()["dialogOpen"], false);
}

TEST_F(UpdaterE2E, an_offered_update_shows_in_the_navigation_the_tray_and_its_dialog) {
  // This test never installs the payload, so short text will do in place of a program.
  std::string payload = "a newer build";
  server_.set_release("9.0.0", "## What changed\n\n- **Faster** start", signer_.sign(payload));
  server_.set_payload(payload);
  start_app(environment(server_.endpoint(), signer_.public_key()), kReady);

  ASSERT_TRUE(session_->wait_for("document.querySelector(" + json(kEntry).dump() + ") !== null"))
      << updater_state().dump();
  EXPECT_TRUE(wait_for_tray(true));
  // The check at start never opens the dialog by itself.
  EXPECT_EQ(updater_state()["dialogOpen"], false);

  ASSERT_TRUE(click(kEntry));
  // An h2 exists only if the notes were rendered as Markdown; plain text would keep the "##".
  ASSERT_TRUE(
      session_->wait_for("document.querySelector('[data-testid=update-notes] h2') !== null"));
  auto dialog = session_->execute("return document.querySelector('[role=dialog]').textContent;");
  ASSERT_TRUE(dialog) << dialog.error();
  auto text = dialog->get<std::string>();
  EXPECT_NE(text.find("Update available"), std::string::npos) << text;
  EXPECT_NE(text.find("Lorvo 9.0.0 is ready to install."), std::string::npos) << text;
  auto notes = session_->execute(
      "const n = document.querySelector('[data-testid=update-notes]');"
      "return [n.querySelector('h2').textContent, n.querySelector('strong').textContent];");
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(*notes, json::array({"What changed", "Faster"}));

  ASSERT_TRUE(click_button("Later"));
  ASSERT_TRUE(session_->wait_for("document.querySelector('[data-testid=update-notes]') === null"));
  EXPECT_EQ(updater_state()["dialogOpen"], false);
  // "Later" only closes the dialog: the update stays ready.
  EXPECT_EQ(updater_state()["status"], "ready");
  EXPECT_TRUE(server_.targets().front().starts_with("/releases/linux/x86_64/"));
}

TEST_F(UpdaterE2E, a_copy_of_the_application_installs_the_update_and_restarts_into_it) {
  testing::TempDir folder;
  fs::path copy = folder.path() / "lorvo";
  fs::copy_file(LORVO_BINARY, copy);
  // 0700 on purpose, unlike the 0755 expected at the end, so the mode also tells the installed
  // file from this copy.
  fs::permissions(copy, fs::perms::owner_all);
  // The payload has the same bytes as the copy, so content cannot show that anything was
  // installed. The inode noted below can.
  std::string payload = read_file(LORVO_BINARY);
  server_.set_release("9.0.0", "Same program, new file", signer_.sign(payload));
  server_.set_payload(payload);
  struct stat before {};
  ASSERT_EQ(::stat(copy.c_str(), &before), 0);

  // Started under the copy's path, so that the update replaces the copy and not the built binary.
  auto started =
      Session::start(copy.string(), environment(server_.endpoint(), signer_.public_key()));
  ASSERT_TRUE(started) << started.error();
  session_ = std::move(*started);
  ASSERT_TRUE(session_->wait_for(kReady));
  // Taken before the update, while the session still answers. The restart is expected to keep this
  // process id, and the loop below looks for the new file under it.
  pid_t pid = session_->app_pid();
  ASSERT_TRUE(click(kEntry));
  // click_button() does not wait, so the dialog has to be open first.
  ASSERT_TRUE(session_->wait_for("window.__lorvoStore.getState().updater.dialogOpen === true"));
  ASSERT_TRUE(click_button("Update"));

  // The file under the copy's name is a new one with the payload, and the
  // process now runs that file.
  fs::path running = "/proc/" + std::to_string(pid) + "/exe";
  struct stat after {};
  struct stat image {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool restarted = false;
  while (!restarted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Two conditions: the name leads to a new inode, and the process runs that inode. With 100
    // before, the name may show 205 while the process is still on 100; only 205 for both counts.
    // The old inode cannot be reused in the meantime, since the running process keeps it alive.
    restarted = ::stat(copy.c_str(), &after) == 0 && after.st_ino != before.st_ino &&
                ::stat(running.c_str(), &image) == 0 && image.st_ino == after.st_ino;
  }
  EXPECT_TRUE(restarted) << "the application never ran the installed file";
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(after.st_mode & 0777, 0755u);
  EXPECT_EQ(read_file(copy), payload);
  // A download or a backup left beside the program would show up as a second name.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"lorvo"});
  // The restarted image is no longer the driver's session; end it here.
  ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace lorvo::e2e
