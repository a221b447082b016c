// Global shortcuts through the desktop portal
// (org.freedesktop.portal.GlobalShortcuts): a session is created, the
// shortcuts are bound in it (the desktop may show the user a dialog to
// confirm or change the keys), and the portal then emits Activated and
// Deactivated with the session and the shortcut's id for each press and
// release, and ShortcutsChanged when the user rebinds a key in the
// desktop's settings. A portal that does not answer in time, or leaves the
// bus, leaves the reason in bind_error(); when the portal's name has an
// owner again, the last list asked for is bound anew.
//
// A new list of shortcuts is bound in a new session: portals bind a session
// once, and the desktop remembers the keys the user chose per application
// and shortcut id, so a rebind asks the user only about what changed. Binds
// that arrive while one is under way are folded into the newest list.
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/global_shortcuts.h"
#include "platform/linux/portal_connection.h"
#include "utils/logging.h"

namespace lorvo::platform {
namespace {

constexpr const char* kLog = "desktop_lib::platform::portal::global_shortcuts";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRetryNote =
    "; they are asked for again when the desktop's portal restarts or the shortcuts change";

GVariant* options_with_token(const std::string& token, const char* session_token = nullptr) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (session_token)
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token));
  return g_variant_builder_end(&options);
}

// The session handle of a CreateSession answer: a string in the portal's
// description, an object path in some portals.
std::optional<std::string> session_handle_of(GVariant* results) {
  GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
  if (!handle) return std::nullopt;
  std::optional<std::string> out;
  if (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(handle, nullptr);
  g_variant_unref(handle);
  return out;
}

// a(sa{sv}) with each shortcut's "trigger_description".
std::vector<BoundShortcut> shortcuts_of(GVariant* list) {
  std::vector<BoundShortcut> out;
  if (!list || !g_variant_is_of_type(list, G_VARIANT_TYPE("a(sa{sv})"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    BoundShortcut shortcut{id, ""};
    const char* trigger = nullptr;
    if (g_variant_lookup(properties, "trigger_description", "&s", &trigger))
      shortcut.trigger = trigger;
    out.push_back(std::move(shortcut));
    g_variant_unref(properties);
  }
  return out;
}

GVariant* shortcut_list(const std::vector<ShortcutRequest>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& shortcut : shortcuts) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(shortcut.description.c_str()));
    if (!shortcut.preferred_trigger.empty())
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                            g_variant_new_string(shortcut.preferred_trigger.c_str()));
    g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
  }
  return g_variant_builder_end(&list);
}

class PortalGlobalShortcuts : public GlobalShortcuts {
 public:
  PortalGlobalShortcuts(Handlers handlers, std::string address,
                        std::chrono::milliseconds request_time_limit)
      : handlers_(std::move(handlers)),
        address_(std::move(address)),
        request_time_limit_(request_time_limit) {}

  ~PortalGlobalShortcuts() override {
    if (!connection_) return;
    // The desktop drops the shortcuts with the session.
    (void)connection_->call<bool>([this] {
      if (!session_.empty())
        g_dbus_connection_call_sync(connection_->bus(), portal::kBusName, session_.c_str(),
                                    portal::kSessionInterface, "Close", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
      return true;
    });
  }

  bool available() override {
    std::lock_guard lock(probe_mutex_);
    if (probed_) return version_ > 0;
    probed_ = true;
    auto connection = portal::Connection::open(address_, request_time_limit_);
    if (!connection) {
      logging::info(kLog, "No global shortcuts: {}", connection.error());
      return false;
    }
    auto version = (*connection)->call<uint32_t>([c = connection->get(), this] {
      uint32_t v = c->interface_version(kInterface);
      if (v > 0) subscribe(*c);
      return v;
    });
    version_ = version.value_or(0);
    if (version_ == 0) return false;
    connection_ = *connection;
    return true;
  }

  Status bind(std::vector<ShortcutRequest> shortcuts) override {
    if (!available())
      return fail(std::string(
          "this desktop offers no global shortcuts (org.freedesktop.portal.GlobalShortcuts)"));
    connection_->post([this, shortcuts = std::move(shortcuts)]() mutable {
      wanted_ = std::move(shortcuts);
      advance();
    });
    return {};
  }

  std::vector<BoundShortcut> bound() override {
    std::lock_guard lock(state_mutex_);
    return bound_;
  }

  std::optional<std::string> bind_error() override {
    std::lock_guard lock(state_mutex_);
    return bind_error_;
  }

 private:
  // On the connection's thread from here on.

  void subscribe(portal::Connection& connection) {
    auto edge = [this](bool pressed) {
      return [this, pressed](const char*, GVariant* parameters) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* session = nullptr;
        const char* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (session_.empty() || session_ != session) return;
        if (handlers_.edge) handlers_.edge(id, pressed);
      };
    };
    connection.subscribe(kInterface, "Activated", edge(true));
    connection.subscribe(kInterface, "Deactivated", edge(false));
    connection.subscribe(kInterface, "ShortcutsChanged", [this](const char*, GVariant* parameters) {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
      const char* session = nullptr;
      GVariant* list = nullptr;
      g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &list);
      if (!session_.empty() && session_ == session) publish(shortcuts_of(list), std::nullopt);
      g_variant_unref(list);
    });
    connection.subscribe(portal::kSessionInterface, "Closed", [this](const char* path, GVariant*) {
      if (session_.empty() || session_ != path) return;
      logging::warn(kLog, "The desktop closed the global shortcuts session");
      session_.clear();
      publish({}, std::string("the desktop closed the shortcuts session"));
    });
    connection.watch_portal([this] { on_portal_left(); }, [this] { on_portal_returned(); });
  }

  // Its sessions went with it; what it answered no longer holds.
  void on_portal_left() {
    logging::warn(kLog, "The desktop portal left the session bus");
    session_.clear();
    publish({}, std::string("the desktop portal left the session bus") + kRetryNote);
  }

  void on_portal_returned() {
    if (!asked_) return;
    logging::info(kLog, "The desktop portal is back; binding the shortcuts again");
    if (!wanted_) wanted_ = asked_;
    advance();
  }

  void publish(std::vector<BoundShortcut> shortcuts, std::optional<std::string> error) {
    {
      std::lock_guard lock(state_mutex_);
      bound_ = shortcuts;
      bind_error_ = error;
    }
    if (handlers_.bound) handlers_.bound(shortcuts);
  }

  // Binds the newest wanted list in a session of its own, once the bind
  // under way (if any) has finished.
  void advance() {
    if (busy_ || !wanted_) return;
    busy_ = true;
    auto shortcuts = std::move(*wanted_);
    wanted_.reset();
    asked_ = shortcuts;
    if (!session_.empty()) connection_->close_session(session_);
    session_.clear();
    std::string session_token = connection_->new_token();
    connection_->request(
        kInterface, "CreateSession",
        [session_token](const std::string& token) {
          return g_variant_new("(@a{sv})", options_with_token(token, session_token.c_str()));
        },
        [this, session_token, shortcuts](portal::Response response) {
          if (!response) return refuse(response.error());
          session_ =
              session_handle_of(response->get()).value_or(connection_->session_path(session_token));
          bind_in_session(shortcuts);
        });
  }

  void bind_in_session(const std::vector<ShortcutRequest>& shortcuts) {
    std::string session = session_;
    connection_->request(
        kInterface, "BindShortcuts",
        [session, shortcuts](const std::string& token) {
          return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), shortcut_list(shortcuts),
                               "", options_with_token(token));
        },
        [this](portal::Response response) {
          if (!response) return refuse(response.error());
          GVariant* list = g_variant_lookup_value(response->get(), "shortcuts", nullptr);
          publish(shortcuts_of(list), std::nullopt);
          if (list) g_variant_unref(list);
          busy_ = false;
          advance();
        });
  }

  // The refused list is not asked for again; a newer one is.
  void refuse(const std::string& why) {
    logging::warn(kLog, "The desktop did not bind the shortcuts: {}", why);
    publish({}, why + kRetryNote);
    busy_ = false;
    advance();
  }

  Handlers handlers_;
  std::string address_;
  std::chrono::milliseconds request_time_limit_;
  std::mutex probe_mutex_;
  bool probed_ = false;   // under probe_mutex_
  uint32_t version_ = 0;  // under probe_mutex_
  std::mutex state_mutex_;
  std::vector<BoundShortcut> bound_;       // under state_mutex_
  std::optional<std::string> bind_error_;  // under state_mutex_
  // The connection's thread only.
  std::string session_;
  bool busy_ = false;
  std::optional<std::vector<ShortcutRequest>> wanted_;
  std::optional<std::vector<ShortcutRequest>> asked_;  // the last list asked for
  // Last, so its thread stops before the members above go.
  std::shared_ptr<portal::Connection> connection_;
};

}  // namespace

std::shared_ptr<GlobalShortcuts> create_portal_global_shortcuts(
    GlobalShortcuts::Handlers handlers, std::string bus_address,
    std::chrono::milliseconds request_time_limit) {
  return std::make_shared<PortalGlobalShortcuts>(std::move(handlers), std::move(bus_address),
                                                 request_time_limit);
}

}  // namespace lorvo::platform
