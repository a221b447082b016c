/*
 * Talks to the desktop portal over a private bus connection whose thread runs its own GLib main
 * loop, so signals, replies and time limits are handled there one at a time. A request is stored
 * in the pending map, subscribed to its Response, given a time limit and only then sent. Whichever
 * comes first of a Response, a refused call, the time limit or the portal's leaving ends it
 * through finish_request, which runs its callback once. The map entry is erased only after the
 * method call has returned too, because GIO holds a bare pointer to it until then. The name watch
 * keeps the owner that signals are checked against.
 */
#include "platform/linux/portal_connection.h"

#include <unistd.h>

#include <algorithm>
#include <list>
#include <map>

#include <fmt/format.h>

namespace lorvo::platform::portal {
namespace {

// The short look-ups (the portal's version) never hold a caller long.
// The desktop starts its portal on the first call, which may take a moment.
constexpr int kQueryTimeoutMs = 3000;
// The caller's name and the token follow: bus name ":1.42" and token "lorvo_900_1" give
// ".../request/1_42/lorvo_900_1".
constexpr const char* kRequestPathPrefix = "/org/freedesktop/portal/desktop/request/";
constexpr const char* kSessionPathPrefix = "/org/freedesktop/portal/desktop/session/";

// A unique_ptr does not run its deleter on null, so an error slot can be wrapped before it is
// known whether the call failed.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using UniqueError = std::unique_ptr<GError, GErrorFree>;

// Whole seconds read as seconds, the rest stays in milliseconds: 120000 gives "120 s", while 1500
// gives "1500 ms", since the division would cut it to 1 s.
std::string time_limit_refusal(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0)
    return fmt::format("the desktop portal did not answer within {} s", ms / 1000);
  return fmt::format("the desktop portal did not answer within {} ms", ms);
}

// For codes other than success: 1 gets its own sentence, 2 reads "(response 2)".
std::string response_refusal(uint32_t code) {
  if (code == kResponseCancelled) return "the request was cancelled on the desktop";
  return fmt::format("the desktop portal ended the request (response {})", code);
}

}  // namespace

// One signal handler, owned by the connection so it outlives every dispatch.
struct SignalHandler {
  std::function<void(const char*, GVariant*)> handler;
  guint id = 0;
};

// A request waiting for its method reply and its Response; freed once both
// came, in whichever order.
struct PendingRequest {
  Connection* connection = nullptr;
  // The object path the Response is expected on: predicted from the token at first, replaced when
  // the method reply names another.
  std::string path;
  guint subscription = 0;
  // Holds a reference of its own besides the main context's, so it has to be both destroyed and
  // unreferenced.
  GSource* time_limit = nullptr;
  // Set once the outcome is decided; a later Response, error or time limit is then ignored.
  bool answered = false;
  // Set when the method call has returned, with a reply or with an error.
  bool replied = false;
  std::function<void(Response)> on_done;
};

struct Connection::State {
  // A list, because its elements keep their addresses as it grows: each subscription holds a
  // pointer to its entry.
  std::list<SignalHandler> handlers;
  // Keyed by the request's own address, so a GLib callback that has only the raw pointer can erase
  // the entry.
  std::map<PendingRequest*, std::unique_ptr<PendingRequest>> pending;
  guint watch = 0;
  std::string owner;  // the portal's unique name while it owns its name
  // Stays true after the first owner; it tells a portal that left from one that has not started
  // yet.
  bool had_owner = false;
  bool lost_owner = false;
  std::function<void()> left;
  std::function<void()> returned;
};

// A signal counts when its sender is the portal's owner. The subscriptions
// name the portal's well-known name too, but a signal sent straight to this
// connection passes the bus's match rules, so the sender is checked here.
bool from_portal(Connection* connection, const gchar* sender) {
  // While no owner is known, no signal passes.
  const auto& owner = connection->state_->owner;
  return sender && !owner.empty() && owner == sender;
}

namespace {

struct RoutedHandler {
  Connection* connection;
  SignalHandler* handler;
};

void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
  auto* routed = static_cast<RoutedHandler*>(data);
  if (!from_portal(routed->connection, sender)) return;
  routed->handler->handler(path, parameters);
}

}  // namespace

// May free the request, so callers must not touch it afterwards.
void forget_when_settled(PendingRequest* request) {
  if (request->answered && request->replied) request->connection->state_->pending.erase(request);
}

// The one way a request ends. It is marked answered before the callback runs, and its subscription
// and timer go first, so nothing can end it a second time.
void finish_request(PendingRequest* request, Response response) {
  if (request->answered) return;
  request->answered = true;
  if (request->subscription)
    g_dbus_connection_signal_unsubscribe(request->connection->bus(), request->subscription);
  request->subscription = 0;
  if (request->time_limit) {
    g_source_destroy(request->time_limit);
    g_source_unref(request->time_limit);
    request->time_limit = nullptr;
  }
  // Moved out first; the callback may start another request, which adds to the map without
  // disturbing this entry.
  auto on_done = std::move(request->on_done);
  on_done(std::move(response));
  forget_when_settled(request);
}

gboolean on_request_time_limit(gpointer data) {
  auto* request = static_cast<PendingRequest*>(data);
  // Destroyed by finish_request; this run's own return removes it as well.
  finish_request(request, fail(time_limit_refusal(request->connection->request_time_limit_)));
  // The request may be freed by now, so only the return is left.
  return G_SOURCE_REMOVE;
}

// Only an owner that follows a loss counts as a return: the first appearance runs no callback,
// while appearing, vanishing and appearing again runs `returned` once.
void on_portal_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  auto& state = *connection->state_;
  // Stored before `returned` runs, so the answers to requests it starts pass the sender check.
  state.owner = owner ? owner : "";
  bool returned = state.lost_owner;
  state.had_owner = true;
  state.lost_owner = false;
  if (returned && state.returned) state.returned();
}

void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  auto& state = *connection->state_;
  state.owner.clear();
  // The watch also reports a name that has no owner when it begins. Requests are left waiting
  // then, as the first call may be what starts the portal.
  if (!state.had_owner) return;
  state.lost_owner = true;
  // Collected first, because finishing a request can erase its map entry and its callback can add
  // new ones, which would upset a loop over the map. Requests added that way are not failed here.
  std::vector<PendingRequest*> waiting;
  for (auto& [raw, request] : state.pending)
    if (!request->answered) waiting.push_back(raw);
  for (auto* request : waiting)
    finish_request(request, fail(std::string("the desktop portal left the session bus")));
  if (state.left) state.left();
}

namespace {

void on_response(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* request = static_cast<PendingRequest*>(data);
  if (!from_portal(request->connection, sender)) return;
  // Checked before unpacking, since g_variant_get requires the format to match the value's type.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
    return finish_request(request,
                          fail(std::string("the desktop portal answered in an unknown form")));
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  // Takes a second reference; the unref below gives back the one g_variant_get handed out, leaving
  // `owned` as the holder.
  VariantRef owned(results);
  g_variant_unref(results);
  if (code != kResponseSuccess) return finish_request(request, fail(response_refusal(code)));
  finish_request(request, owned);
}

// GIO delivers the signal to the thread-default context of the subscribing thread, so this must
// run on the connection's thread. The request is passed as a bare pointer: unsubscribe before
// freeing it.
guint subscribe_response(PendingRequest* request) {
  return g_dbus_connection_signal_subscribe(
      request->connection->bus(), kBusName, kRequestInterface, "Response", request->path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, request, nullptr);
}

}  // namespace

void on_request_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<PendingRequest*>(data);
  // Set before finish_request can run below, so a refused call that was still waiting is freed
  // there.
  request->replied = true;
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  UniqueError error(raw);
  if (!reply)
    return finish_request(
        request, fail(fmt::format("the desktop portal refused the call: {}", error->message)));
  const char* path = nullptr;
  // Borrowed from the reply, so it is copied into the request before the reply is released.
  g_variant_get(reply, "(&o)", &path);
  // Portals older than the predictable request paths answer with another
  // path: follow the one they name.
  if (path && request->path != path && !request->answered) {
    // Only while the request still waits: an answered one is freed below, and a new subscription
    // would keep a dangling pointer to it.
    g_dbus_connection_signal_unsubscribe(request->connection->bus(), request->subscription);
    request->path = path;
    request->subscription = subscribe_response(request);
  }
  g_variant_unref(reply);
  forget_when_settled(request);
}

Connection::Connection() : state_(std::make_unique<State>()) {}

Result<std::shared_ptr<Connection>> Connection::open(const std::string& address,
                                                     std::chrono::milliseconds request_time_limit) {
  std::string target = address;
  GError* raw = nullptr;
  if (target.empty()) {
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    // If the look-up succeeds `raw` is still null, as the connection call below needs it to be.
    UniqueError error(raw);
    if (!session)
      return fail(fmt::format("no session bus for the desktop portal: {}", error->message));
    target = session;
    g_free(session);
  }
  std::shared_ptr<Connection> connection(new Connection());
  connection->request_time_limit_ = request_time_limit;
  // A connection of its own, not GIO's shared one, so the destructor may close it. The message-bus
  // flag makes GIO register with the bus and obtain the unique name that sender_part() needs.
  connection->bus_ = g_dbus_connection_new_for_address_sync(
      target.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw);
  UniqueError error(raw);
  // The half-built connection is destroyed on return; its destructor skips the thread, bus, loop
  // and context that were not made.
  if (!connection->bus_)
    return fail(fmt::format("cannot reach the bus of the desktop portal: {}", error->message));
  g_dbus_connection_set_exit_on_close(connection->bus_, FALSE);
  connection->context_ = g_main_context_new();
  connection->loop_ = g_main_loop_new(connection->context_, FALSE);
  // Captures a plain pointer: a shared one held by the thread would keep the connection alive, and
  // the destructor that stops the thread would not run.
  connection->thread_ = std::thread([raw_connection = connection.get()] {
    // Makes this context the target of the watch, the subscriptions and the replies started on
    // this thread.
    g_main_context_push_thread_default(raw_connection->context_);
    // First, so the portal's owner is known before any of its signals comes.
    raw_connection->state_->watch = g_bus_watch_name_on_connection(
        raw_connection->bus_, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_portal_appeared,
        on_portal_vanished, raw_connection, nullptr);
    g_main_loop_run(raw_connection->loop_);
    g_main_context_pop_thread_default(raw_connection->context_);
  });
  return connection;
}

// The last reference must be dropped on another thread, since a thread cannot join itself.
// Requests still waiting are discarded without running their callbacks.
Connection::~Connection() {
  if (thread_.joinable()) {
    // The watch is ended on its own thread, where its callbacks run.
    post([this] {
      if (state_->watch) g_bus_unwatch_name(state_->watch);
      state_->watch = 0;
      // Run from within the loop, so the quit cannot come before the loop has started, even right
      // after open().
      g_main_loop_quit(loop_);
    });
    thread_.join();
  }
  if (bus_) {
    // With the thread joined no callback can run any more, so its state may be touched from here.
    for (auto& handler : state_->handlers) g_dbus_connection_signal_unsubscribe(bus_, handler.id);
    for (auto& [raw, request] : state_->pending) {
      if (request->subscription) g_dbus_connection_signal_unsubscribe(bus_, request->subscription);
      if (request->time_limit) {
        g_source_destroy(request->time_limit);
        g_source_unref(request->time_limit);
      }
    }
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

// The task lives on the heap and is deleted with its source, whether it ran or not. One dropped
// unrun at shutdown breaks the promise inside it, which is how a waiting call() learns that the
// connection closed.
void Connection::post(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  auto* owned = new std::function<void()>(std::move(task));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);
}

uint32_t Connection::interface_version(const char* interface) {
  return uint_property(interface, "version");
}

// Blocks the connection's thread until the reply or the query time limit. A missing interface, a
// timeout and a value that is not a uint32 all give 0, so a property that really is 0 looks the
// same.
uint32_t Connection::uint_property(const char* interface, const char* name) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kQueryTimeoutMs, nullptr, &raw);
  UniqueError error(raw);
  if (!reply) return 0;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  uint32_t value =
      g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(boxed) : 0;
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return value;
}

// In process 900 the first two are "lorvo_900_1" and "lorvo_900_2", using only characters an
// object path allows. The counter is not locked, hence the connection's thread only.
std::string Connection::new_token() {
  return fmt::format("lorvo_{}_{}", getpid(), ++next_token_);
}

// The caller's unique name as the portal puts it into object paths: ":1.42"
// becomes "1_42".
std::string Connection::sender_part() const {
  std::string name = g_dbus_connection_get_unique_name(bus_);
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

// A prediction, for a portal whose answer carries no usable session handle.
std::string Connection::session_path(const std::string& token) const {
  return kSessionPathPrefix + sender_part() + "/" + token;
}

void Connection::request(const char* interface, const char* method,
                         const ParametersWithToken& parameters,
                         std::function<void(Response)> done) {
  std::string token = new_token();
  auto owned = std::make_unique<PendingRequest>();
  PendingRequest* request = owned.get();
  request->connection = this;
  request->path = kRequestPathPrefix + sender_part() + "/" + token;
  request->on_done = std::move(done);
  // Stored before its pointer is handed to GLib, so the map owns it for as long as callbacks may
  // use it.
  state_->pending[request] = std::move(owned);
  // Subscribed before the call, so a quick Response is never missed.
  request->subscription = subscribe_response(request);
  // Covers the whole wait for the Response; the -1 below is GIO's default timeout and covers the
  // method reply alone.
  request->time_limit = g_timeout_source_new(static_cast<guint>(request_time_limit_.count()));
  g_source_set_callback(request->time_limit, on_request_time_limit, request, nullptr);
  g_source_attach(request->time_limit, context_);
  // The reply type is given, so a reply of another form arrives as an error and on_request_sent
  // can unpack the path unchecked.
  g_dbus_connection_call(bus_, kBusName, kObjectPath, interface, method, parameters(token),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_request_sent, request);
}

void Connection::subscribe(const char* interface, const char* signal,
                           std::function<void(const char*, GVariant*)> handler) {
  // Stored with id 0 first, because the subscription needs the entry's final address; the id is
  // filled in after and serves the destructor.
  state_->handlers.push_back(SignalHandler{std::move(handler), 0});
  SignalHandler* stored = &state_->handlers.back();
  stored->id = g_dbus_connection_signal_subscribe(
      bus_, kBusName, interface, signal, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
      new RoutedHandler{this, stored},
      [](gpointer data) { delete static_cast<RoutedHandler*>(data); });
}

// Replaces the earlier pair; changes that have already happened are not reported again.
void Connection::watch_portal(std::function<void()> left, std::function<void()> returned) {
  state_->left = std::move(left);
  state_->returned = std::move(returned);
}

const std::string& Connection::portal_owner() const {
  return state_->owner;
}

// Nobody waits for the outcome: without a callback a refusal goes unnoticed, and the caller may
// forget the session at once.
void Connection::close_session(const std::string& session) {
  g_dbus_connection_call(bus_, kBusName, session.c_str(), kSessionInterface, "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kQueryTimeoutMs, nullptr, nullptr,
                         nullptr);
}

}  // namespace lorvo::platform::portal
