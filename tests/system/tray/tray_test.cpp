// The tray as a panel sees it: a StatusNotifierWatcher on the private session
// bus receives the item's registration, then reads the item and drives its
// menu the way a host does.
#include "system/tray/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "framework/main_thread.h"
#include "support/fake_app.h"

namespace lorvo::system::tray {
namespace {

// Plays the panel's side of the tray protocol on the session bus. Watcher owns the watcher name
// and stores each service name registered with it; its other methods then call the item and menu
// objects at the first stored name. The test and the tray share one main loop, so each wait has to
// pump it, or the replies would never be sent. The order matters: the name is owned, the tray is
// set up, the registration arrives, and only then can the item be called.
bool pump_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration doesn't block, so the deadline is checked even when no event comes; the short
    // sleep keeps an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface></node>)XML";

// Both callbacks get this object's address as user data, so it must not move while the loop can
// still run them.
struct Watcher {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::vector<std::string> registered;
  bool owned = false;

  Watcher() {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The handler needn't check the method name, since GDBus passes on only methods the XML
    // declares.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* args, GDBusMethodInvocation* call, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(args, "(&s)", &service);
          // The string is borrowed from args, so it is copied before the reply below gives up the
          // invocation.
          static_cast<Watcher*>(self)->registered.push_back(service);
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // The object is registered before the name is requested, so whoever sees the name appear finds
    // the object behind it. Ownership is granted later, from the main loop, which is why the test
    // pumps for owned.
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<Watcher*>(self)->owned = true; },
        nullptr, this, nullptr);
  }

  // An asynchronous call pumped to its end: the item answers on this same
  // main loop.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
    // The callback writes into this stack frame, so call must not return before it has run. The
    // 5-second call time-out is shorter than the 10 seconds pump_until allows, so even an
    // unanswered call ends in time.
    struct Out {
      GVariant* reply = nullptr;
      bool done = false;
    } out;
    g_dbus_connection_call(
        bus, registered.at(0).c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Out*>(data);
          // A failed call gives a null reply but still sets done, so the wait ends and the caller
          // sees null. Otherwise the caller owns the reply and must unref it.
          o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          o->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    return out.reply;
  }

  GVariant* item_property(const char* name) {
    GVariant* reply = call(kItemPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unpacking the variant takes a reference of its own, so value stays valid after the reply is
    // released, and the caller must unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  bool update_enabled() {
    GVariant* reply = call(kMenuPath, "com.canonical.dbusmenu", "GetProperty",
                           g_variant_new("(is)", int(kInstallUpdate), "enabled"));
    EXPECT_TRUE(reply);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool enabled = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
  }

  void click(int id) {
    GVariant* reply = call(kMenuPath, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    // A failed ASSERT leaves only click, not the test that called it.
    ASSERT_TRUE(reply);
    g_variant_unref(reply);
  }
};

// Flattens the menu to one line that a single comparison can check. Child 1 of the layout skips
// the revision number, and child 2 of the root holds its entries.
std::string menu_text(GVariant* layout) {
  // (u(ia{sv}av)): each child as "label" or "-" for a separator, plus "(off)".
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::string out;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Entries of the av array are each boxed in a variant, which must be opened before the
    // properties can be read.
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    // A lookup that finds nothing leaves its variable alone, so an item without the property
    // counts as enabled.
    gboolean enabled = TRUE;
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "enabled", "b", &enabled);
    if (!out.empty()) out += " | ";
    out += type && std::string(type) == "separator" ? "-" : (label ? label : "?");
    if (!enabled) out += " (off)";
    // label and type point into props, so it is released only after the text has been added.
    for (GVariant* v : {props, child, boxed}) g_variant_unref(v);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return out;
}

TEST(Tray, a_watcher_shows_the_menu_and_its_choices_reach_the_application) {
  framework::main_thread::adopt_current_thread();
  framework::main_thread::reopen_for_tests();
  Watcher watcher;
  // The watcher is on the bus before the tray starts, so setup finds a panel to register with.
  ASSERT_TRUE(pump_until([&] { return watcher.owned; }));
  testing::FakeApp app;
  // Before setup an icon change fails, while a title is accepted.
  EXPECT_EQ(set_menu_icon(MenuIconVariant::kUpdate).error(), "Tray icon not found");
  EXPECT_TRUE(set_tray_title("before"));

  ASSERT_TRUE(setup_tray(app));
  ASSERT_TRUE(pump_until([&] { return !watcher.registered.empty(); }));
  EXPECT_EQ(watcher.registered[0], bus_name());

  GVariant* id = watcher.item_property("Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "main");
  g_variant_unref(id);
  GVariant* tooltip = watcher.item_property("ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* tip_title = nullptr;
  // The tooltip's fields are icon name, pixmaps, title and text, so index 2 is the title. It is
  // borrowed and has to be compared before the unref.
  g_variant_get_child(tooltip, 2, "&s", &tip_title);
  EXPECT_STREQ(tip_title, "Lorvo");
  g_variant_unref(tooltip);

  // Parent 0 is the root, depth -1 asks for all levels, and an empty name list asks for all
  // properties.
  GVariant* layout = watcher.call(kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout);
  EXPECT_EQ(menu_text(layout), "Open Dashboard | Install Update (off) | - | Quit Lorvo");
  g_variant_unref(layout);

  // The update form: a badge on the icon and the item enabled, then back.
  GVariant* plain = watcher.item_property("IconPixmap");
  ASSERT_TRUE(set_menu_icon(MenuIconVariant::kUpdate));
  EXPECT_TRUE(watcher.update_enabled());
  GVariant* badged = watcher.item_property("IconPixmap");
  ASSERT_TRUE(plain && badged);
  EXPECT_EQ(g_variant_n_children(badged), 1u);
  // The pixmap is read before and after the change, because only its content shows the badge; the
  // count stays at one.
  EXPECT_FALSE(g_variant_equal(plain, badged));
  watcher.click(kInstallUpdate);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "tray-install-update");
  EXPECT_TRUE(events[0].payload.is_null());
  ASSERT_TRUE(set_menu_icon(MenuIconVariant::kDefault));
  EXPECT_FALSE(watcher.update_enabled());
  GVariant* again = watcher.item_property("IconPixmap");
  // Going back must restore exactly the first pixmap, not just remove the enabled state.
  EXPECT_TRUE(g_variant_equal(plain, again));
  for (GVariant* v : {plain, badged, again}) g_variant_unref(v);

  // The title beside the icon, and cleared.
  ASSERT_TRUE(set_tray_title("3"));
  GVariant* label = watcher.item_property("XAyatanaLabel");
  EXPECT_STREQ(g_variant_get_string(label, nullptr), "3");
  g_variant_unref(label);
  ASSERT_TRUE(set_tray_title(std::nullopt));
  label = watcher.item_property("XAyatanaLabel");
  // A cleared title is still a readable property, holding an empty string.
  EXPECT_STREQ(g_variant_get_string(label, nullptr), "");
  g_variant_unref(label);

  EXPECT_FALSE(app.exit_status.has_value());
  watcher.click(kQuit);
  // The -1 makes a missing exit request fail, since it can't be mistaken for status 0.
  EXPECT_EQ(app.exit_status.value_or(-1), 0);
  EXPECT_EQ(app.events().size(), 1u) << "only the update choice emits";
}

}  // namespace
}  // namespace lorvo::system::tray
