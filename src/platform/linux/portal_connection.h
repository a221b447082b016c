// A connection to the XDG desktop portal (org.freedesktop.portal.Desktop on
// the session bus) for the portal interfaces this program uses: global
// shortcuts and the remote-desktop keyboard. Portal methods answer at once
// with a request object and give their real answer later, as the request's
// Response signal, often after the desktop asked the user; request() hides
// that dance. A request the desktop never answers fails after a time limit,
// so nothing waits behind it for ever. Signals count only when they come
// from the portal's own bus name: any client on the session bus can send a
// signal that names the portal's interfaces and a session's path. One
// thread owns the connection's signal subscriptions and replies (its own
// GLib main context, apart from GTK's), so every callback here runs on that
// thread and never on the GTK main thread.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/global_shortcuts.h"
#include "utils/result.h"

namespace lorvo::platform::portal {

struct PendingRequest;

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// How long a request may wait for the desktop's answer. The desktop may ask
// the user first (to confirm shortcuts, to allow remote input), so the
// limit leaves a person time to read and answer its dialog.
inline constexpr std::chrono::milliseconds kRequestTimeLimit = kPortalRequestTimeLimit;

// The response codes of a request's Response signal.
inline constexpr uint32_t kResponseSuccess = 0;
inline constexpr uint32_t kResponseCancelled = 1;

// Owns one reference to a GVariant.
struct VariantRef {
  GVariant* value = nullptr;
  VariantRef() = default;
  explicit VariantRef(GVariant* v) : value(v ? g_variant_ref_sink(v) : nullptr) {}
  VariantRef(const VariantRef& o) : value(o.value ? g_variant_ref(o.value) : nullptr) {}
  VariantRef& operator=(VariantRef o) {
    std::swap(value, o.value);
    return *this;
  }
  ~VariantRef() {
    if (value) g_variant_unref(value);
  }
  GVariant* get() const { return value; }
};

// The results dictionary (a{sv}) of a successful Response.
using Response = Result<VariantRef>;

// What request() needs to build the call's parameters: the handle token
// goes into the options dictionary of every portal request.
using ParametersWithToken = std::function<GVariant*(const std::string& handle_token)>;

class Connection {
 public:
  // `address` is a D-Bus address; empty means the session bus.
  static Result<std::shared_ptr<Connection>> open(
      const std::string& address = {},
      std::chrono::milliseconds request_time_limit = kRequestTimeLimit);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Queues `task` for the connection's thread and returns at once.
  void post(std::function<void()> task);

  // Runs `task` on the connection's thread and waits for its result. Fails
  // when the connection is shutting down.
  template <class T>
  Result<T> call(std::function<T()> task) {
    if (std::this_thread::get_id() == thread_.get_id()) return task();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post([promise, task = std::move(task)] { promise->set_value(task()); });
    try {
      return future.get();
    } catch (const std::future_error&) {
      return fail(std::string("the desktop portal connection closed"));
    }
  }

  // On the connection's thread only, from here on.

  GDBusConnection* bus() const { return bus_; }

  // The portal's version of `interface`; 0 when the desktop does not offer
  // it (no portal on the bus, or a portal without that interface).
  uint32_t interface_version(const char* interface);
  // An unsigned property of one of the portal's interfaces; 0 when it is
  // missing or of another type.
  uint32_t uint_property(const char* interface, const char* name);

  // Calls `method` of `interface` on the portal object and hands `done` the
  // request's Response: its results when the user or the desktop agreed,
  // an error saying why not otherwise (no answer within the time limit, the
  // portal left the bus meanwhile).
  void request(const char* interface, const char* method, const ParametersWithToken& parameters,
               std::function<void(Response)> done);

  // A token for a request or session handle, unique in this process.
  std::string new_token();
  // The object path the portal gives a session made with `token`.
  std::string session_path(const std::string& token) const;

  // Calls `handler` with the object path and the parameters of every
  // `signal` of `interface` the portal emits, until the connection ends.
  void subscribe(const char* interface, const char* signal,
                 std::function<void(const char* path, GVariant* parameters)> handler);

  // Closes a portal session; the desktop then forgets what it granted it.
  void close_session(const std::string& session);

  // What to do as the portal's owner changes: `left` runs when the portal
  // leaves the bus (the requests under way have failed by then), `returned`
  // when a portal owns the name again after that (a restarted portal).
  void watch_portal(std::function<void()> left, std::function<void()> returned);

  // The portal's unique name on the bus, empty while no one owns it or it is
  // not known yet.
  const std::string& portal_owner() const;

 private:
  struct State;
  friend struct PendingRequest;
  friend void forget_when_settled(PendingRequest* request);
  friend void finish_request(PendingRequest* request, Response response);
  friend void on_request_sent(GObject* source, GAsyncResult* result, gpointer data);
  friend gboolean on_request_time_limit(gpointer data);
  friend void on_portal_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data);
  friend void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data);
  friend bool from_portal(Connection* connection, const gchar* sender);

  Connection();
  std::string sender_part() const;

  std::unique_ptr<State> state_;  // on the connection's thread
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  uint64_t next_token_ = 0;
  std::chrono::milliseconds request_time_limit_ = kRequestTimeLimit;
};

}  // namespace lorvo::platform::portal
