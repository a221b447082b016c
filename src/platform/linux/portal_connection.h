// A connection to the XDG desktop portal (org.freedesktop.portal.Desktop on
// the session bus) for the portal interfaces this program uses: global
// shortcuts and the remote-desktop keyboard. Portal methods answer at once
// with a request object and give their real answer later, as the request's
// Response signal, often after the desktop asked the user; request() hides
// that dance. One thread owns the connection's signal subscriptions and
// replies (its own GLib main context, apart from GTK's), so every callback
// here runs on that thread and never on the GTK main thread.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "utils/result.h"

namespace lorvo::platform::portal {

struct PendingRequest;

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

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
  static Result<std::shared_ptr<Connection>> open(const std::string& address = {});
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
  // an error saying why not otherwise.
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

 private:
  struct State;
  friend struct PendingRequest;
  friend void forget_when_settled(PendingRequest* request);
  friend void finish_request(PendingRequest* request, Response response);
  friend void on_request_sent(GObject* source, GAsyncResult* result, gpointer data);

  Connection();
  std::string sender_part() const;

  std::unique_ptr<State> state_;  // on the connection's thread
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  uint64_t next_token_ = 0;
};

}  // namespace lorvo::platform::portal
