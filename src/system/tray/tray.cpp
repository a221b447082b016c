/*
 * Publishes two D-Bus objects, the tray item and its menu, and answers the host's calls and
 * property reads from a few fields of one long-lived object. Hosts pull what they show: a setter
 * first changes the field, then emits a signal, and the host reads the new icon or gets the new
 * values with the signal. Menu clicks come back as events and are turned into actions on the
 * application. setup_tray has to run first and on the main thread, whose main context then
 * delivers the bus callbacks. The other entry points find the object through a locked pointer, and
 * the two setters pass their change to the main thread, so the fields themselves need no lock.
 */
#include "system/tray/tray.h"

#include <cairo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/app_handle.h"
#include "framework/main_thread.h"
#include "platform/window.h"
#include "utils/logging.h"

namespace lorvo::system::tray {
namespace {

constexpr const char* kTarget = "desktop_lib::system::tray";
constexpr const char* kTooltip = "Lorvo";
// Width and height in pixels. The shapes in icon_pixmap use fixed coordinates made for 36, so
// changing this alone crops or pads the drawing instead of scaling it.
constexpr int kIconSize = 36;

// GDBus checks incoming calls against this text before on_call sees them, so the argument types
// here must match the format strings given to g_variant_get there, and the "out" types must match
// the replies. Each property declared here needs its branch in on_property. The order of the two
// interfaces matters as well, since publish picks them by index.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewTitle"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  </interface>
</node>)XML";

// The application's mark, a rounded microphone, drawn black on a clear
// ground (the host tints it); the update form adds a badge at the top right.
// Network byte order ARGB32, as the item's pixmap wants.
GVariant* icon_pixmap(MenuIconVariant variant) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  // Capsule.
  double x = 12, y = 5, w = 12, h = 18, r = 6;
  // The capsule covers x 12 to 24 and y 5 to 23. The upper half circle is centred at (18, 11), the
  // lower one at (18, 17); cairo joins them with a line on the right, and closing the path draws
  // the left side.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + r, y + r, r, M_PI, 2 * M_PI);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI);
  cairo_close_path(cr);
  cairo_fill(cr);
  // Stand.
  cairo_set_line_width(cr, 2.5);
  // In cairo y grows downwards, so 0 to pi is the lower half circle. With centre y 17 and radius
  // 10 its lowest point is y 27, where the stem starts.
  cairo_arc(cr, 18, 17, 10, 0, M_PI);
  cairo_stroke(cr);
  cairo_move_to(cr, 18, 27);
  cairo_line_to(cr, 18, 32);
  cairo_stroke(cr);
  if (variant == MenuIconVariant::kUpdate) {
    // The badge covers x 25 to 35 and y 1 to 11, so it stays inside the 36 pixels and clear of the
    // capsule, which ends at x 24.
    cairo_arc(cr, 30, 6, 5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // Cairo may still hold back drawing; the flush has to come before the pixels are read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  GVariantBuilder bytes;
  g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
  for (int row = 0; row < kIconSize; ++row)
    for (int col = 0; col < kIconSize; ++col) {
      // Cairo stores each pixel as a 32-bit number in the machine's own byte order. Shifting the
      // number, rather than copying its bytes, gives A, R, G, B on any machine: opaque black
      // 0xFF000000 becomes ff 00 00 00. Rows are found by stride, which may be larger than 36 * 4.
      uint32_t px = *reinterpret_cast<const uint32_t*>(data + row * stride + col * 4);
      for (int shift : {24, 16, 8, 0}) g_variant_builder_add(&bytes, "y", (px >> shift) & 0xff);
    }
  // The surface owns the memory behind data, so it can go only after the copy loop.
  cairo_surface_destroy(surface);
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&pixmaps, "(ii@ay)", kIconSize, kIconSize, g_variant_builder_end(&bytes));
  return g_variant_builder_end(&pixmaps);
}

// The bus callbacks get a plain pointer to this object as their user data, so once published it
// must neither move nor be deleted.
class Tray {
 public:
  Tray(framework::AppHandle& app, GDBusConnection* bus) : app_(app), bus_(bus) {}

  Status publish() {
    GError* error = nullptr;
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!info_) return take(error);
    static const GDBusInterfaceVTable vtable = {&Tray::on_call, &Tray::on_property, nullptr, {}};
    // The index is the position of the interface in kIntrospection: 0 is the item, 1 the menu.
    for (auto [path, index] : {std::pair{kItemPath, 0}, std::pair{kMenuPath, 1}}) {
      if (!g_dbus_connection_register_object(bus_, path, info_->interfaces[index], &vtable, this,
                                             nullptr, &error))
        return take(error);
    }
    // The process id keeps two running instances apart: process 4242 asks for
    // "org.kde.StatusNotifierItem-4242-1". The name must be set before the watch below, because
    // on_watcher sends it.
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                 nullptr, nullptr, nullptr);
    // on_watcher runs for a watcher that is already there and again for each one that appears
    // later, so the icon comes back after a panel restart.
    g_bus_watch_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                   G_BUS_NAME_WATCHER_FLAGS_NONE, &Tray::on_watcher, nullptr, this,
                                   nullptr);
    return {};
  }

  const std::string& name() const { return name_; }

  void set_variant(MenuIconVariant variant) {
    // Set before NewIcon goes out, because the host answers that signal by reading IconPixmap,
    // which is drawn from variant_.
    variant_ = variant;
    signal(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Only "enabled" is sent, as the label of the item does not depend on the variant.
    // item_properties uses the same condition, and the two have to agree.
    g_variant_builder_add(&props, "{sv}", "enabled",
                          g_variant_new_boolean(variant == MenuIconVariant::kUpdate));
    g_variant_builder_add(&updated, "(ia{sv})", int(kInstallUpdate), &props);
    signal(kMenuPath, "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
           g_variant_new("(a(ia{sv})@a(ias))", &updated,
                         g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
    ++revision_;
  }

  void set_title(std::string title) {
    title_ = std::move(title);
    signal(kItemPath, "org.kde.StatusNotifierItem", "XAyatanaNewLabel",
           g_variant_new("(ss)", title_.c_str(), ""));
  }

 private:
  static Status take(GError* error) {
    // The message is copied before g_clear_error frees it.
    std::string text = error ? error->message : "D-Bus error";
    g_clear_error(&error);
    return fail(text);
  }

  void signal(const char* path, const char* iface, const char* name, GVariant* args) {
    // The null destination makes this a broadcast. A floating args is consumed by the call, so
    // callers do not free it; null stands for a signal without arguments.
    g_dbus_connection_emit_signal(bus_, nullptr, path, iface, name, args, nullptr);
  }

  static void on_watcher(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    // Addressed to the unique name of the owner that has just appeared, so the call cannot reach a
    // later watcher. It does not block: the reply comes to the lambda, where a failure is only
    // logged and the tray keeps running.
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           [](GObject* source, GAsyncResult* result, gpointer) {
                             GError* error = nullptr;
                             // Gives either a reply or an error, and whichever is set has to be
                             // released here.
                             GVariant* reply = g_dbus_connection_call_finish(
                                 G_DBUS_CONNECTION(source), result, &error);
                             if (reply) g_variant_unref(reply);
                             if (error) {
                               logging::warn(kTarget, "Failed to register the tray icon: {}",
                                             error->message);
                               g_error_free(error);
                             }
                           },
                           nullptr);
  }

  // Builds the property map of one menu item from the current state, as a floating value: the
  // container it is put into takes it over, and a caller that keeps it out of one must sink and
  // release it. Callers check the id with known first, as another id would give an empty map.
  GVariant* item_properties(int id) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    auto label = [&](const char* text) {
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(text));
    };
    switch (id) {
      case 0: g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu")); break;
      case kOpenDashboard: label("Open Dashboard"); break;
      case kInstallUpdate:
        label("Install Update");
        g_variant_builder_add(&b, "{sv}", "enabled",
                              g_variant_new_boolean(variant_ == MenuIconVariant::kUpdate));
        break;
      case kSeparator: g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator")); break;
      case kQuit: label("Quit Lorvo"); break;
    }
    return g_variant_builder_end(&b);
  }

  GVariant* layout(int id, bool with_children) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // The menu is one level deep: only the root has children, and they are built with
    // with_children false, which ends the recursion. For the root the result holds four children
    // in display order; for any other id the list is empty.
    if (id == 0 && with_children)
      for (int child : {kOpenDashboard, kInstallUpdate, kSeparator, kQuit})
        g_variant_builder_add(&children, "v", layout(child, false));
    return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
  }

  // Accepts 0 to 4. This relies on the ids having no gaps and on kQuit being the highest, so a new
  // item must keep both true.
  static bool known(int id) { return id >= 0 && id <= kQuit; }

  void on_menu_event(int id, const std::string& event) {
    // Hosts also report events such as "hovered" and "opened", which must not trigger anything.
    if (event != "clicked") return;
    switch (id) {
      case kOpenDashboard: surface_main(); break;
      case kInstallUpdate:
        // Checked again although the item is shown disabled, since a host can send the event
        // anyway or a click can cross a change of the variant.
        if (variant_ == MenuIconVariant::kUpdate) app_.emit("tray-install-update", nullptr);
        break;
      case kQuit: app_.request_exit(0); break;
      default: break;
    }
  }

  void surface_main() {
    if (auto main = app_.window("main")) (void)main->surface();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* call,
                      gpointer data) {
    auto* self = static_cast<Tray*>(data);
    std::string m = method;
    // Each method of the item is answered with an empty reply, so that the caller does not wait
    // for its time-out; only Activate has an effect.
    if (std::string(iface) == "org.kde.StatusNotifierItem") {
      if (m == "Activate") self->surface_main();
      g_dbus_method_invocation_return_value(call, nullptr);
      return;
    }
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      // The null skips the list of wanted property names, so the full set is sent. A depth of 0
      // asks for the item alone; -1 (no limit) and any positive depth give the same result here,
      // as there is only one level below the root.
      g_variant_get(args, "(ii^a&s)", &parent, &depth, nullptr);
      if (!known(parent)) return invalid(call, parent);
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout(parent, depth != 0)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      // This form allocates the iterator, which is why it is freed below. Unknown ids are left out
      // of the answer instead of failing the whole call.
      g_variant_get(args, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id))
        if (known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id));
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(args, "(i&s)", &id, &name);
      if (!known(id)) return invalid(call, id);
      // props is floating and goes into no container, so it is sunk and released by hand. The
      // value found has its own reference and outlives it; "(v)" adds another for the reply, and
      // ours is dropped after that.
      GVariant* props = self->item_properties(id);
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(g_variant_ref_sink(props));
      if (!value) {
        g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s on item %d", name, id);
        return;
      }
      g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!known(id)) return invalid(call, id);
      // event points into the arguments held by the invocation, and answering gives the invocation
      // up, so the text is copied first. The answer goes out before the action, so the host does
      // not wait while a window opens or the application quits.
      std::string name = event;
      g_dbus_method_invocation_return_value(call, nullptr);
      self->on_menu_event(id, name);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(args, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* payload = nullptr;
      guint32 when = 0;
      // Clicks are collected first and carried out only after the reply, as in Event. For ids 1, 9
      // and 4 the reply lists 9 as an error, while 1 and 4 are still handled in order.
      std::vector<std::pair<int, std::string>> todo;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &payload, &when)) {
        if (known(id)) todo.emplace_back(id, event);
        else g_variant_builder_add(&errors, "i", id);
        // The iterator hands out a new reference to the payload in each round.
        g_variant_unref(payload);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
      for (auto& [i, e] : todo) self->on_menu_event(i, e);
    } else if (m == "AboutToShow") {
      // Says that no refresh is needed: changes are announced by set_variant when they happen, not
      // when the menu opens.
      g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)",
                                                                g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "unknown method %s", method);
    }
  }

  static void invalid(GDBusMethodInvocation* call, int id) {
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no menu item %d", id);
  }

  // GDBus expects either a value or null with error set, so a name that matches no branch has to
  // fall through to the g_set_error at the end. The icon is drawn anew on each read and thus
  // follows variant_.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                               const gchar* property, GError** error, gpointer data) {
    auto* self = static_cast<Tray*>(data);
    std::string p = property;
    if (std::string(iface) == "com.canonical.dbusmenu") {
      if (p == "Version") return g_variant_new_uint32(3);
      if (p == "TextDirection") return g_variant_new_string("ltr");
      if (p == "Status") return g_variant_new_string("normal");
      if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    } else {
      if (p == "Category") return g_variant_new_string("ApplicationStatus");
      if (p == "Id") return g_variant_new_string("main");
      if (p == "Title") return g_variant_new_string(kTooltip);
      if (p == "Status") return g_variant_new_string("Active");
      if (p == "WindowId") return g_variant_new_int32(0);
      if (p == "IconName") return g_variant_new_string("");
      if (p == "IconPixmap") return icon_pixmap(self->variant_);
      if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
      if (p == "Menu") return g_variant_new_object_path(kMenuPath);
      if (p == "XAyatanaLabel") return g_variant_new_string(self->title_.c_str());
      if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             kTooltip, "");
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
  }

  framework::AppHandle& app_;
  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  std::string name_;
  std::string title_;
  MenuIconVariant variant_ = MenuIconVariant::kDefault;
  // Sent along with each GetLayout reply; set_variant raises it.
  guint32 revision_ = 1;
};

// The one tray of the process: created by setup_tray, touched on the main
// thread only, alive until the process ends (the bus keeps its objects).
std::mutex g_mutex;
Tray* g_tray = nullptr;

// The lock covers only the pointer. Using the object after it is released works because a stored
// tray is never deleted or replaced.
Tray* tray() {
  std::lock_guard lock(g_mutex);
  return g_tray;
}

}  // namespace

Status setup_tray(framework::AppHandle& app) {
  // A second call succeeds without publishing anything again.
  if (tray()) return {};
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    return fail(text);
  }
  auto made = std::make_unique<Tray>(app, bus);
  if (auto published = made->publish(); !published) return published;
  std::lock_guard lock(g_mutex);
  // Stored only after publish has succeeded, so the other functions never find a half-registered
  // tray. The release gives up ownership for good.
  g_tray = made.release();
  return {};
}

Status set_menu_icon(MenuIconVariant variant) {
  Tray* t = tray();
  if (!t) return fail("Tray icon not found");
  // The lambda captures locals by reference, which is valid only because this call waits for it to
  // finish. False means that it did not run.
  bool ran = framework::main_thread::run_and_wait([&] { t->set_variant(variant); });
  if (!ran) return fail("the main loop has ended");
  return {};
}

Status set_tray_title(std::optional<std::string> title) {
  Tray* t = tray();
  if (!t) return {};
  // A missing title becomes an empty string, which hosts get as the new label.
  bool ran = framework::main_thread::run_and_wait([&] { t->set_title(title.value_or("")); });
  if (!ran) return fail("the main loop has ended");
  return {};
}

std::string bus_name() {
  Tray* t = tray();
  // Needs no switch to the main thread: the name is set in publish, before the pointer is stored
  // under the lock, and does not change afterwards.
  return t ? t->name() : std::string();
}

}  // namespace lorvo::system::tray
