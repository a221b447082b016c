// See fake_desktop_portal.h.
#include "fakes/fake_desktop_portal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include <fmt/format.h>

namespace lorvo::fakes {
namespace {

constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// GDBus checks incoming arguments against these signatures before it calls the handler, so
// handle() can unpack them without testing their types. A change here needs the same change in the
// format strings there.
constexpr const char* kPortalXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o"/><arg type="a(sa{sv})"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Registered once for each session, at that session's own path, by make_session().
constexpr const char* kSessionXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
  </interface>
</node>)xml";

// ":1.42" as the portal puts it into object paths: "1_42".
std::string sender_part(std::string sender) {
  // Only the leading colon goes; the dots become underscores because an object path does not allow
  // them.
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return sender;
}

std::string lookup_string(GVariant* options, const char* key) {
  const char* value = nullptr;
  // "&s" borrows the string from options; returning it as std::string makes the copy that may
  // outlive them. A missing key or a value of another type gives an empty string.
  if (options && g_variant_lookup(options, key, "&s", &value)) return value;
  return {};
}

// The result is floating: the variant or builder it is put into takes it over, so callers do not
// unref it.
GVariant* empty_results() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

}  // namespace

// Blocks until the portal is on the bus or has failed, in which case error_ holds the reason.
// Everything that serves D-Bus then happens on thread_, which runs loop_; the public methods hand
// their work to it through run_on_thread().
FakeDesktopPortal::FakeDesktopPortal(Options options)
    : options_(std::move(options)), answering_(options_.answer_requests) {
  if (options_.bus_address.empty())
    start_bus();
  else
    address_ = options_.bus_address;
  // No context or thread exists yet at this point, and the destructor tests for each before it
  // cleans up.
  if (!error_.empty()) return;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<std::string> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, &ready] {
    // GDBus delivers calls to the context that is the thread's default when an object is
    // registered. It must be set before serve(), or the handlers would not run in this loop.
    g_main_context_push_thread_default(context_);
    serve();
    ready.set_value(error_);
    // After a failure the thread simply ends; it remains joinable, so the destructor still joins
    // it.
    if (error_.empty()) g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  started.wait();
}

// The loop is stopped and joined first, so no handler is running while the connection and the
// interface descriptions are freed. The daemon goes last, after the connection to it is closed.
FakeDesktopPortal::~FakeDesktopPortal() {
  if (thread_.joinable()) {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (portal_info_) g_dbus_node_info_unref(portal_info_);
  if (session_info_) g_dbus_node_info_unref(session_info_);
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  // Set only when start_bus() started a daemon; a bus given by its address is left running.
  // waitpid() collects the child so that no zombie remains.
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
}

void FakeDesktopPortal::start_bus() {
  // --nofork keeps the daemon under the pid that was spawned, which the destructor later signals.
  // The address comes on descriptor 1, the pipe read below.
  gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                   const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"),
                   nullptr};
  int out = -1;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD leaves the child's exit status to the destructor's waitpid().
  if (!g_spawn_async_with_pipes(
          nullptr, argv, nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &daemon_, nullptr, &out, nullptr, &error)) {
    error_ = std::string("cannot start dbus-daemon: ") + error->message;
    g_error_free(error);
    return;
  }
  // Waits byte by byte for the end of the line, which also waits until the daemon has its address.
  // If it exits without printing, the read ends and the line stays empty.
  std::string line;
  char c = 0;
  while (read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out);
  if (line.empty()) error_ = "dbus-daemon printed no address";
  address_ = line;
}

void FakeDesktopPortal::serve() {
  GError* error = nullptr;
  // The message-bus flag makes GDBus say Hello to the daemon and obtain a unique name, without
  // which the bus would not route calls to this connection.
  bus_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) {
    error_ = std::string("cannot reach the fake bus: ") + error->message;
    g_error_free(error);
    address_.clear();
    return;
  }
  portal_info_ = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  session_info_ = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &FakeDesktopPortal::on_call, &FakeDesktopPortal::on_get_property, nullptr, {}};
  // Both interfaces live on one object path and share the handlers. One that is switched off is
  // not registered, so the client sees a portal without it.
  auto offer = [&](const char* name) {
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(portal_info_, name);
    g_dbus_connection_register_object(bus_, kObjectPath, info, &vtable, this, nullptr, nullptr);
  };
  if (options_.global_shortcuts) offer(kShortcuts);
  if (options_.remote_desktop) offer(kRemoteDesktop);
  // The name is claimed last, so a client that waits for it finds the objects already in place.
  if (!own_name()) address_.clear();
}

// Used at the start and again by return_to_bus(). It blocks for up to 5 seconds and must run on
// the loop's thread, as its callers see to.
bool FakeDesktopPortal::own_name() {
  GError* error = nullptr;
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kBusName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!owned) {
    error_ = std::string("cannot own the portal name: ") + error->message;
    g_error_free(error);
    return false;
  }
  g_variant_unref(owned);
  return true;
}

void FakeDesktopPortal::set_answering(bool answering) {
  // answering_ is read by the handlers on the loop's thread, so it is changed there too and needs
  // no lock. Calls handled after this returns see the new value.
  run_on_thread([&] { answering_ = answering; });
}

// Gives up just the name. The connection, the registered objects and the sessions stay, so
// return_to_bus() needs no more than to claim the name again.
void FakeDesktopPortal::leave_bus() {
  run_on_thread([&] {
    GVariant* released = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (released) g_variant_unref(released);
  });
}

void FakeDesktopPortal::return_to_bus() {
  run_on_thread([&] { own_name(); });
}

// Runs the task on the loop's thread and returns when it is finished, so tasks may capture the
// caller's locals by reference. The loop must be running, so it is for use after a construction
// without error.
void FakeDesktopPortal::run_on_thread(std::function<void()> task) {
  std::promise<void> done;
  auto finished = done.get_future();
  // The job holds a pointer to the promise on this stack, which stays alive because of the wait
  // below. The callback owns the job and deletes it.
  auto* job = new std::pair<std::function<void()>, std::promise<void>*>(std::move(task), &done);
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<std::pair<std::function<void()>, std::promise<void>*>*>(data);
        job->first();
        job->second->set_value();
        delete job;
        return G_SOURCE_REMOVE;
      },
      job);
  finished.wait();
}

void FakeDesktopPortal::on_call(GDBusConnection*, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer data) {
  // The object was passed as user data at registration, for the portal and for session paths
  // alike. The sender may be null on a connection without a bus.
  static_cast<FakeDesktopPortal*>(data)->handle(sender ? sender : "", path, interface, method,
                                                parameters, invocation);
}

GVariant* FakeDesktopPortal::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                             const gchar* interface, const gchar* property,
                                             GError**, gpointer data) {
  auto* self = static_cast<FakeDesktopPortal*>(data);
  std::string name = property;
  if (name == "AvailableDeviceTypes") return g_variant_new_uint32(self->options_.device_types);
  // Both interfaces have a property of this name, so the interface decides: 1 for the shortcuts, 2
  // for the remote desktop.
  if (name == "version") return g_variant_new_uint32(std::string(interface) == kShortcuts ? 1 : 2);
  return nullptr;
}

void FakeDesktopPortal::emit(const char* path, const char* interface, const char* signal,
                             GVariant* parameters) {
  // With no destination the signal is broadcast to the clients that subscribed to it. Floating
  // parameters are consumed by the call; a caller that holds its own reference keeps it.
  g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
}

// Replies with the request's path, then sends its Response, as the portal
// does once the user answered.
std::string FakeDesktopPortal::answer_request(const std::string& sender, GVariant* options,
                                              uint32_t code, GVariant* results) {
  // The client can work out this path from its own bus name and token and subscribe before it
  // calls. Sender ":1.42" with token "t1" gives /org/freedesktop/portal/desktop/request/1_42/t1.
  std::string path = fmt::format("{}/request/{}/{}", kObjectPath, sender_part(sender),
                                 lookup_string(options, "handle_token"));
  // The call still gets its request path, but no Response follows, like a dialog left open. The
  // floating results are sunk and released, since nothing else would free them.
  if (!answering_) {
    g_variant_unref(g_variant_ref_sink(results));
    return path;
  }
  // Takes over the floating results and holds a real reference, as the response must last until
  // the idle callback has sent it.
  GVariant* response = g_variant_ref_sink(g_variant_new("(u@a{sv})", code, results));
  auto* job =
      new std::pair<FakeDesktopPortal*, std::pair<std::string, GVariant*>>(this, {path, response});
  // The Response has to follow the method's reply, which the caller sends after this returns. An
  // idle source runs only once the handler is back in the loop; g_main_context_invoke() would run
  // it at once, because this thread owns the context.
  GSource* later = g_idle_source_new();
  g_source_set_callback(
      later,
      [](gpointer data) -> gboolean {
        auto* job =
            static_cast<std::pair<FakeDesktopPortal*, std::pair<std::string, GVariant*>>*>(data);
        job->first->emit(job->second.first.c_str(), kRequest, "Response", job->second.second);
        g_variant_unref(job->second.second);
        delete job;
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
  g_source_attach(later, context_);
  // The context keeps its own reference after the attach.
  g_source_unref(later);
  return path;
}

// Makes the session object callable before its path is told to the client. A request without a
// token gets a path that ends in a slash-separated empty part, so clients are expected to send
// one.
std::string FakeDesktopPortal::make_session(const std::string& sender, GVariant* options) {
  std::string path = fmt::format("{}/session/{}/{}", kObjectPath, sender_part(sender),
                                 lookup_string(options, "session_handle_token"));
  static const GDBusInterfaceVTable vtable = {&FakeDesktopPortal::on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus_, path.c_str(), session_info_->interfaces[0], &vtable, this,
                                    nullptr, nullptr);
  // The list is read from the test's threads, while sessions are made on the loop's thread.
  std::lock_guard lock(mutex_);
  sessions_.push_back(path);
  return path;
}

// Runs on the loop's thread and answers each invocation once. The lists of what was seen are
// written under mutex_ in short scopes, so the lock is not held during D-Bus calls or when
// make_session() takes it.
void FakeDesktopPortal::handle(const std::string& sender, const std::string& path,
                               const std::string& interface, const std::string& method,
                               GVariant* parameters, GDBusMethodInvocation* invocation) {
  {
    std::lock_guard lock(mutex_);
    // Keeps the last part of the interface, which tells the two CreateSession methods apart:
    // "GlobalShortcuts.CreateSession" and "RemoteDesktop.CreateSession".
    calls_.push_back(interface.substr(interface.rfind('.') + 1) + "." + method);
  }
  auto reply_path = [&](const std::string& request) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  };
  if (interface == kSession && method == "Close") {
    {
      std::lock_guard lock(mutex_);
      // Closing is just recorded: the object stays registered and the path stays in sessions_.
      closed_sessions_.push_back(path);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (method == "CreateSession") {
    GVariant* options = g_variant_get_child_value(parameters, 0);
    // With a response code other than 0 no session is made and the results carry no handle, but
    // the request is still answered with that code.
    std::string session =
        options_.create_session_response == 0 ? make_session(sender, options) : "";
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (!session.empty())
      g_variant_builder_add(&results, "{sv}", "session_handle",
                            g_variant_new_string(session.c_str()));
    // The arguments are worked out first: answer_request() queues the Response and returns the
    // path, and then reply_path() sends the reply.
    reply_path(answer_request(sender, options, options_.create_session_response,
                              g_variant_builder_end(&results)));
    g_variant_unref(options);
    return;
  }
  if (method == "BindShortcuts") {
    const char* session = nullptr;
    GVariant* list = nullptr;
    GVariant* options = nullptr;
    // "&o" and "&s" borrow from parameters, while "@" hands out new references, which is why list
    // and options are released at the end. The parent window is skipped.
    g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &list, nullptr, &options);
    std::vector<PortalShortcutSeen> seen;
    GVariantBuilder bound;
    g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    // Each round gives a new reference to properties, released at the end of the body; id is
    // borrowed from list and copied into shortcut.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      PortalShortcutSeen shortcut{id, lookup_string(properties, "description"),
                                  lookup_string(properties, "preferred_trigger")};
      GVariantBuilder shown;
      g_variant_builder_init(&shown, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&shown, "{sv}", "description",
                            g_variant_new_string(shortcut.description.c_str()));
      // The preferred trigger is granted as asked: "CTRL+space" is shown as "Press CTRL+space",
      // and an empty one as "unassigned".
      std::string trigger =
          shortcut.preferred_trigger.empty() ? "unassigned" : "Press " + shortcut.preferred_trigger;
      g_variant_builder_add(&shown, "{sv}", "trigger_description",
                            g_variant_new_string(trigger.c_str()));
      // Passing the builder's address ends it and puts its dictionary into the entry, so shown
      // needs no end call of its own.
      g_variant_builder_add(&bound, "(sa{sv})", id, &shown);
      seen.push_back(std::move(shortcut));
      g_variant_unref(properties);
    }
    {
      std::lock_guard lock(mutex_);
      // Both lists grow by one under the same lock, so an index in binds() names the same call in
      // bind_sessions().
      binds_.push_back(std::move(seen));
      bind_sessions_.push_back(session);
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // The shortcuts are sent back whatever bind_response is; the code alone tells the client
    // whether the bind succeeded.
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    reply_path(
        answer_request(sender, options, options_.bind_response, g_variant_builder_end(&results)));
    g_variant_unref(list);
    g_variant_unref(options);
    return;
  }
  if (method == "SelectDevices") {
    GVariant* options = g_variant_get_child_value(parameters, 1);
    {
      std::lock_guard lock(mutex_);
      // A call without a token adds an empty string, so the list has one entry for each
      // SelectDevices call.
      restore_tokens_seen_.push_back(lookup_string(options, "restore_token"));
    }
    reply_path(answer_request(sender, options, 0, empty_results()));
    g_variant_unref(options);
    return;
  }
  if (method == "Start") {
    GVariant* options = g_variant_get_child_value(parameters, 2);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // The devices and the restore token go out even when start_response refuses the start.
    g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
    g_variant_builder_add(&results, "{sv}", "restore_token",
                          g_variant_new_string(options_.restore_token.c_str()));
    reply_path(
        answer_request(sender, options, options_.start_response, g_variant_builder_end(&results)));
    g_variant_unref(options);
    return;
  }
  if (method == "NotifyKeyboardKeysym") {
    gint32 keysym = 0;
    guint32 state = 0;
    g_variant_get(parameters, "(&oa{sv}iu)", nullptr, nullptr, &keysym, &state);
    {
      std::lock_guard lock(mutex_);
      // Key events are kept in the order they arrive, without checking their session or whether
      // Start came first.
      keysyms_.push_back({keysym, state});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // An invocation left without an answer would keep the client waiting until its call timed out.
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                             method.c_str());
}

// This and the getters below return copies made under the lock, so a test can go through them
// while the loop's thread adds more.
std::vector<std::string> FakeDesktopPortal::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<std::vector<PortalShortcutSeen>> FakeDesktopPortal::binds() {
  std::lock_guard lock(mutex_);
  return binds_;
}
std::vector<std::string> FakeDesktopPortal::bind_sessions() {
  std::lock_guard lock(mutex_);
  return bind_sessions_;
}
std::vector<std::string> FakeDesktopPortal::sessions() {
  std::lock_guard lock(mutex_);
  return sessions_;
}
std::vector<std::string> FakeDesktopPortal::closed_sessions() {
  std::lock_guard lock(mutex_);
  return closed_sessions_;
}
std::vector<PortalKeysym> FakeDesktopPortal::keysyms() {
  std::lock_guard lock(mutex_);
  return keysyms_;
}
std::vector<std::string> FakeDesktopPortal::restore_tokens_seen() {
  std::lock_guard lock(mutex_);
  return restore_tokens_seen_;
}

// The signal comes from the portal's object and names the session as an argument. The session and
// id are not checked against earlier calls, so a test can also send ones the client does not know.
// Returning means the signal was handed to the connection, not that the client has handled it.
void FakeDesktopPortal::press(const std::string& session, const std::string& id) {
  run_on_thread([&] {
    emit(kObjectPath, kShortcuts, "Activated",
         g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{1}, empty_results()));
  });
}

void FakeDesktopPortal::release(const std::string& session, const std::string& id) {
  run_on_thread([&] {
    // The fixed time of 2 comes after the 1 that press() sends, so a release is later than its
    // press.
    emit(kObjectPath, kShortcuts, "Deactivated",
         g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{2}, empty_results()));
  });
}

// Sends only the shortcuts given, with their new trigger text and no description. An empty list is
// still a valid signal, because the builder knows its element type.
void FakeDesktopPortal::change_triggers(
    const std::string& session, const std::vector<std::pair<std::string, std::string>>& triggers) {
  run_on_thread([&] {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, trigger] : triggers) {
      GVariantBuilder shown;
      g_variant_builder_init(&shown, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&shown, "{sv}", "trigger_description",
                            g_variant_new_string(trigger.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &shown);
    }
    emit(kObjectPath, kShortcuts, "ShortcutsChanged",
         g_variant_new("(o@a(sa{sv}))", session.c_str(), g_variant_builder_end(&list)));
  });
}

void FakeDesktopPortal::close_session(const std::string& session) {
  run_on_thread([&] {
    // Unlike the shortcut signals this comes from the session's own path. It does not add to
    // closed_sessions_, which holds the sessions the client closed itself.
    emit(session.c_str(), kSession, "Closed", g_variant_new("(@a{sv})", empty_results()));
  });
}

}  // namespace lorvo::fakes
