// The RemoteDesktop keyboard: CreateSession, SelectDevices (the keyboard,
// kept until revoked when the portal can keep it), Start (where the desktop
// asks the user), then one NotifyKeyboardKeysym per key edge. The session
// lives as long as this program, so one dictation after another types
// without asking; when the desktop closes it, the next key stroke starts a
// new one, with the restore token when there is one.
#include "platform/linux/portal_keyboard.h"

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/linux/portal_connection.h"
#include "utils/logging.h"

namespace lorvo::platform::portal {
namespace {

constexpr const char* kLog = "desktop_lib::platform::portal::remote_desktop";
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
// A bit, not a number: it is tested against the mask of offered devices and the mask of allowed
// ones, and sent as the only requested type.
constexpr uint32_t kKeyboardDevice = 1;
// "Persist until explicitly revoked", from version 2 of the interface.
constexpr uint32_t kPersistUntilRevoked = 2;
// Below this version SelectDevices is sent without persist_mode and restore_token.
constexpr uint32_t kRestoreTokenVersion = 2;
// The user answers the desktop's dialog within this time, or the paste
// goes on without the keystroke.
constexpr auto kAskLimit = std::chrono::seconds(60);
// The pause between the last key going down and the first release.
constexpr auto kKeyHold = std::chrono::milliseconds(10);
// Applies to each key edge on its own: a modifier and a key make four calls, each with this limit.
constexpr int kKeyCallTimeoutMs = 2000;

// Builds the a{sv} argument of a portal request. Entries with a null value are left out, so
// callers can list optional ones inline: with version 1, SelectDevices passes null for
// persist_mode and restore_token, and only handle_token and types remain. The result is a floating
// variant, which the enclosing g_variant_new takes over.
GVariant* options(const std::string& token,
                  std::initializer_list<std::pair<const char*, GVariant*>> more = {}) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  for (const auto& [key, value] : more)
    if (value) g_variant_builder_add(&builder, "{sv}", key, value);
  return g_variant_builder_end(&builder);
}

uint32_t device_types(Connection& connection) {
  return connection.uint_property(kInterface, "AvailableDeviceTypes");
}

std::optional<std::string> string_result(GVariant* results, const char* key) {
  const char* value = nullptr;
  // "&s" lends a pointer into results, so the text is copied before the variant can go. A missing
  // key or a value of another type gives nullopt.
  if (results && g_variant_lookup(results, key, "&s", &value)) return std::string(value);
  return std::nullopt;
}

class PortalKeyboard : public KeySynthesizer {
 public:
  PortalKeyboard(std::filesystem::path token_file, std::string address)
      : token_file_(std::move(token_file)), address_(std::move(address)) {}

  ~PortalKeyboard() override {
    if (!connection_) return;
    (void)connection_->call<bool>([this] {
      if (!session_.empty()) connection_->close_session(session_);
      // Sends what is still queued on the bus, the session's close included, before the connection
      // is dropped.
      g_dbus_connection_flush_sync(connection_->bus(), nullptr, nullptr);
      return true;
    });
  }

  // The portal's keyboard is a device of its own: the user's held keys are
  // not part of its state.
  Status release_held_modifiers() override { return {}; }

  // Presses the modifiers in their order, then the key, and releases in reverse. With modifiers
  // {Control_L} and key v: Control_L down, v down, 10 ms, v up, Control_L up. The mutex is held
  // throughout, including the wait for the user's answer, so two combos never interleave.
  Status tap(const KeyCombo& combo) override {
    std::lock_guard lock(mutex_);
    auto session = started_session();
    if (!session) return fail(session.error());
    std::vector<std::string> order = combo.modifiers;
    order.push_back(combo.key);
    // All names are resolved before the first press, so an unknown one fails the tap with no key
    // left down.
    std::vector<xkb_keysym_t> keysyms;
    for (const auto& name : order) {
      xkb_keysym_t keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
      if (keysym == XKB_KEY_NoSymbol) return fail(fmt::format("unknown key \"{}\"", name));
      keysyms.push_back(keysym);
    }
    // Counts the presses that succeeded. If the second of two fails, down is 1 and only the first
    // key is released.
    size_t down = 0;
    Status outcome;
    for (; down < keysyms.size(); ++down) {
      outcome = notify(*session, keysyms[down], true);
      if (!outcome) break;
    }
    if (outcome) std::this_thread::sleep_for(kKeyHold);
    // Whatever went down comes up again, last first.
    for (size_t i = down; i-- > 0;) {
      auto up = notify(*session, keysyms[i], false);
      // The first error is the one returned; a failed release does not stop the releases after it.
      if (!up && outcome) outcome = up;
    }
    return outcome;
  }

 private:
  Status notify(const std::string& session, xkb_keysym_t keysym, bool pressed) {
    GError* raw = nullptr;
    // Called from the tapping thread and answered before the next edge is sent, which keeps the
    // edges in order. The state argument is 1 for down and 0 for up.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_->bus(), kBusName, kObjectPath, kInterface, "NotifyKeyboardKeysym",
        g_variant_new("(o@a{sv}iu)", session.c_str(),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                      static_cast<int32_t>(keysym), pressed ? 1u : 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kKeyCallTimeoutMs, nullptr, &raw);
    if (!reply) {
      std::string why = raw ? raw->message : "no answer";
      if (raw) g_error_free(raw);
      return fail(fmt::format("the desktop did not take the key stroke: {}", why));
    }
    g_variant_unref(reply);
    return {};
  }

  // Under mutex_: the running session, started (and asked for) when there
  // is none.
  Result<std::string> started_session() {
    // Checked before anything touches the bus, and never cleared, so later taps fail at once with
    // the same text.
    if (refusal_) return fail(*refusal_);
    // session_ belongs to the connection's thread, where the Closed handler may clear it, so it is
    // read there and returned as a copy. An empty string means no session is running.
    if (auto running = connection_ ? connection_->call<std::string>([this] { return session_; })
                                   : Result<std::string>(std::string());
        running && !running->empty())
      return *running;
    // The connection outlives its sessions: after the desktop closes one, the next is started on
    // the same connection.
    if (!connection_) {
      auto opened = Connection::open(address_);
      if (!opened) return fail(opened.error());
      connection_ = *opened;
    }
    // Zero stands for both a missing interface and one without a keyboard, so a single check
    // covers the two.
    auto version = connection_->call<uint32_t>([this] {
      uint32_t v = connection_->interface_version(kInterface);
      if (v > 0 && !(device_types(*connection_) & kKeyboardDevice)) return 0u;
      return v;
    });
    if (!version || *version == 0)
      return fail(std::string(
          "this desktop offers no remote-desktop keyboard (org.freedesktop.portal.RemoteDesktop) "
          "for the paste keystroke"));
    // Shared with the callbacks, which may still run after the wait below has given up; a late
    // approval then still sets session_ for the next tap.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    uint32_t v = *version;
    // Posted, not called: the portal's answers arrive through later callbacks, and only the
    // tapping thread waits for them.
    connection_->post([this, promise, v] { start_session(v, promise); });
    if (answer.wait_for(kAskLimit) != std::future_status::ready)
      return fail(std::string("nobody allowed the remote-desktop keyboard in time"));
    // The result when the promise is destroyed unanswered: get() then throws future_error and this
    // text stays.
    Result<std::string> started = fail(std::string("the desktop portal connection closed"));
    try {
      started = answer.get();
    } catch (const std::future_error&) {
    }
    if (!started) {
      // Asked once per run: a refusal stands until the next start.
      refusal_ =
          fmt::format("the desktop did not allow the remote-desktop keyboard: {}", started.error());
      logging::warn(kLog, "{}", *refusal_);
      return fail(*refusal_);
    }
    return started;
  }

  using Promise = std::shared_ptr<std::promise<Result<std::string>>>;

  // On the connection's thread: CreateSession, SelectDevices, Start.
  void start_session(uint32_t version, const Promise& promise) {
    // One handler per connection serves every session on it; without the flag each new session
    // would add another.
    if (!subscribed_) {
      subscribed_ = true;
      connection_->subscribe(kSessionInterface, "Closed", [this](const char* path, GVariant*) {
        // Compared by path, so the closing of an earlier session leaves the current one alone.
        if (session_ == path) session_.clear();
      });
    }
    // Chosen before the request because it is needed twice: in the options, and to derive the
    // session's path if the answer lacks session_handle.
    std::string session_token = connection_->new_token();
    connection_->request(
        kInterface, "CreateSession",
        [session_token](const std::string& token) {
          return g_variant_new("(@a{sv})",
                               options(token, {{"session_handle_token",
                                                g_variant_new_string(session_token.c_str())}}));
        },
        [this, promise, version, session_token](Response response) {
          // Each step either hands the promise on to the next or sets it and stops, so it is set
          // once at most.
          if (!response) return promise->set_value(fail(response.error()));
          std::string session = string_result(response->get(), "session_handle")
                                    .value_or(connection_->session_path(session_token));
          select_keyboard(version, session, promise);
        });
  }

  void select_keyboard(uint32_t version, const std::string& session, const Promise& promise) {
    std::string restore_token = version >= kRestoreTokenVersion ? read_restore_token() : "";
    bool persist = version >= kRestoreTokenVersion;
    // The lambdas capture copies, since the answer comes after this function has returned.
    connection_->request(
        kInterface, "SelectDevices",
        [session, restore_token, persist](const std::string& token) {
          return g_variant_new(
              "(o@a{sv})", session.c_str(),
              options(
                  token,
                  {{"types", g_variant_new_uint32(kKeyboardDevice)},
                   {"persist_mode", persist ? g_variant_new_uint32(kPersistUntilRevoked) : nullptr},
                   {"restore_token", restore_token.empty()
                                         ? nullptr
                                         : g_variant_new_string(restore_token.c_str())}}));
        },
        [this, session, promise](Response response) {
          if (!response) return promise->set_value(fail(response.error()));
          start(session, promise);
        });
  }

  void start(const std::string& session, const Promise& promise) {
    connection_->request(
        kInterface, "Start",
        [session](const std::string& token) {
          return g_variant_new("(os@a{sv})", session.c_str(), "", options(token));
        },
        [this, session, promise](Response response) {
          if (!response) return promise->set_value(fail(response.error()));
          // Stays 0 when the answer has no devices entry, which then counts as no keyboard. A mask
          // of 3 passes (3 & 1 = 1), a mask of 2 does not.
          uint32_t devices = 0;
          g_variant_lookup(response->get(), "devices", "u", &devices);
          if (!(devices & kKeyboardDevice)) {
            // Closed here because session_ does not hold it yet, so the destructor would not close
            // it.
            connection_->close_session(session);
            return promise->set_value(
                fail(std::string("the keyboard was not among the allowed devices")));
          }
          if (auto token = string_result(response->get(), "restore_token"))
            write_restore_token(*token);
          // Set only once the keyboard is granted, so a non-empty session_ means one that can take
          // key strokes.
          session_ = session;
          promise->set_value(session);
        });
  }

  // A missing or unreadable file gives an empty token, and SelectDevices then leaves restore_token
  // out.
  std::string read_restore_token() {
    std::ifstream in(token_file_);
    std::string token;
    std::getline(in, token);
    return token;
  }

  // Written beside and renamed over, so a crash never leaves half a token.
  void write_restore_token(const std::string& token) {
    if (token_file_.empty()) return;
    std::error_code error;
    // The result is not looked at: without the directory the file below cannot be opened, and the
    // flush check reports it.
    std::filesystem::create_directories(token_file_.parent_path(), error);
    auto partial = token_file_;
    partial += ".partial";
    {
      // The inner block closes the file before it is renamed.
      std::ofstream out(partial, std::ios::trunc);
      out << token << "\n";
      // Flushed explicitly so that a failed write shows up here, while the old token file is still
      // untouched.
      if (!out.flush()) {
        logging::warn(kLog, "Cannot keep the remote-desktop restore token in {}", partial.string());
        return;
      }
    }
    std::filesystem::permissions(
        partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    // Sets error anew, so the check below speaks of the rename alone.
    std::filesystem::rename(partial, token_file_, error);
    if (error)
      logging::warn(kLog, "Cannot keep the remote-desktop restore token: {}", error.message());
  }

  std::filesystem::path token_file_;
  std::string address_;
  std::mutex mutex_;                    // one key stroke or start at a time
  std::optional<std::string> refusal_;  // under mutex_
  // The connection's thread only.
  std::string session_;
  bool subscribed_ = false;
  // Last, so its thread stops before the members above go.
  std::shared_ptr<Connection> connection_;
};

}  // namespace

// Uses a short-lived connection of its own and only reads properties; no session is created, so
// the user is not asked anything. A failed connection or call counts as no keyboard.
bool offers_keyboard(const std::string& bus_address) {
  auto connection = Connection::open(bus_address);
  if (!connection) return false;
  auto offered = (*connection)->call<bool>([c = connection->get()] {
    return c->interface_version(kInterface) > 0 && (device_types(*c) & kKeyboardDevice);
  });
  return offered.value_or(false);
}

// Only stores its arguments: the bus is opened, and the user asked, at the first tap.
std::shared_ptr<KeySynthesizer> create_portal_keyboard(std::filesystem::path token_file,
                                                       std::string bus_address) {
  return std::make_shared<PortalKeyboard>(std::move(token_file), std::move(bus_address));
}

}  // namespace lorvo::platform::portal
