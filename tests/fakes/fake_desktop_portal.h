// A stand-in for the XDG desktop portal on a private D-Bus bus of its own (a
// dbus-daemon the fake starts and stops) or on a bus it is given: it owns
// org.freedesktop.portal.Desktop and serves the GlobalShortcuts and
// RemoteDesktop interfaces the way the portal does (requests answered by a
// Response signal on the predictable request path, sessions as objects that
// can be closed), records what the client asked, and emits the signals a
// test asks for (a shortcut's press and release, a change of triggers, a
// session the desktop closes). Knobs choose which interfaces exist and how
// the "user" answers the dialogs, or that no answer ever comes (a hung
// portal); the fake can also leave the bus and come back, as a restarted
// portal does.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lorvo::fakes {

struct PortalShortcutSeen {
  std::string id;
  std::string description;
  std::string preferred_trigger;
  bool operator==(const PortalShortcutSeen&) const = default;
};

struct PortalKeysym {
  int32_t keysym = 0;
  uint32_t state = 0;  // 1 pressed, 0 released
  bool operator==(const PortalKeysym&) const = default;
};

class FakeDesktopPortal {
 public:
  struct Options {
    bool global_shortcuts = true;
    bool remote_desktop = true;
    // RemoteDesktop's AvailableDeviceTypes: 1 keyboard, 2 pointer.
    uint32_t device_types = 3;
    // The Response code of each dialog: 0 granted, 1 cancelled by the user.
    uint32_t create_session_response = 0;
    uint32_t bind_response = 0;
    uint32_t start_response = 0;
    // False: every request is accepted (its path is replied) but its
    // Response never comes, as with a portal that hangs.
    bool answer_requests = true;
    // The restore token Start hands out (RemoteDesktop version 2).
    std::string restore_token = "fake-restore-token";
    // An existing bus to serve on (an application's session bus) instead
    // of a bus of the fake's own.
    std::string bus_address;
  };

  explicit FakeDesktopPortal(Options options);
  FakeDesktopPortal() : FakeDesktopPortal(Options{}) {}
  ~FakeDesktopPortal();
  FakeDesktopPortal(const FakeDesktopPortal&) = delete;
  FakeDesktopPortal& operator=(const FakeDesktopPortal&) = delete;

  // Empty until the bus runs and the name is owned; error() says why not.
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

  // "GlobalShortcuts.CreateSession", "RemoteDesktop.Start", ... in order.
  std::vector<std::string> calls();
  // Each BindShortcuts call's shortcuts, and the session it named.
  std::vector<std::vector<PortalShortcutSeen>> binds();
  std::vector<std::string> bind_sessions();
  // Sessions made and sessions the client closed.
  std::vector<std::string> sessions();
  std::vector<std::string> closed_sessions();
  // Every NotifyKeyboardKeysym, and the restore token each SelectDevices
  // brought (empty when none).
  std::vector<PortalKeysym> keysyms();
  std::vector<std::string> restore_tokens_seen();

  // Signals, as the desktop sends them.
  void press(const std::string& session, const std::string& id);
  void release(const std::string& session, const std::string& id);
  void change_triggers(const std::string& session,
                       const std::vector<std::pair<std::string, std::string>>& triggers);
  void close_session(const std::string& session);

  // Whether requests made from now on get their Response.
  void set_answering(bool answering);
  // Gives up the portal's name and owns it again, as a portal that stops
  // and is started again.
  void leave_bus();
  void return_to_bus();

 private:
  void start_bus();
  void serve();
  bool own_name();
  void run_on_thread(std::function<void()> task);
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path,
                      const gchar* interface, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                   const gchar* interface, const gchar* property, GError**,
                                   gpointer data);
  void handle(const std::string& sender, const std::string& path, const std::string& interface,
              const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  std::string answer_request(const std::string& sender, GVariant* options, uint32_t code,
                             GVariant* results);
  std::string make_session(const std::string& sender, GVariant* options);
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters);

  Options options_;
  std::string address_;
  std::string error_;
  GPid daemon_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* portal_info_ = nullptr;
  GDBusNodeInfo* session_info_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::vector<PortalShortcutSeen>> binds_;
  std::vector<std::string> bind_sessions_;
  std::vector<std::string> sessions_;
  std::vector<std::string> closed_sessions_;
  std::vector<PortalKeysym> keysyms_;
  std::vector<std::string> restore_tokens_seen_;
  bool answering_ = true;  // on the fake's thread
};

}  // namespace lorvo::fakes
