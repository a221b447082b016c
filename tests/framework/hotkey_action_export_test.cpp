// The "hotkey" action a running instance exports on the session bus, driven
// the way `lorvo --action` drives it: over another connection to the bus,
// edges whose processes overtook each other arrive out of order, and an
// edge stamped before the last one applied for its action is dropped.
#include "framework/hotkey_action_export.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/fake_app.h"
#include "support/live_app.h"

namespace lorvo::framework {
namespace {

struct Edge {
  const char* action;
  const char* edge;
  guint64 stamp;
};

// Activates the action once per edge, in order, each waiting for its reply;
// the errors of refused calls, in order.
std::vector<std::string> send_edges(const std::string& application_id,
                                    const std::vector<Edge>& edges) {
  std::vector<std::string> errors;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus) return {"no session bus"};
  std::string path = "/" + application_id;
  for (auto& c : path)
    if (c == '.') c = '/';
  for (const auto& e : edges) {
    GVariantBuilder parameter;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameter, "v", g_variant_new("(sst)", e.action, e.edge, e.stamp));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, application_id.c_str(), path.c_str(), "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", kHotkeyActionName, &parameter, nullptr), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
      errors.push_back(error->message);
      g_error_free(error);
    }
  }
  g_object_unref(bus);
  return errors;
}

TEST(HotkeyActionExport, an_edge_stamped_before_the_last_one_applied_for_its_action_is_dropped) {
  std::string id = "com.lorvo.tests.edges" + std::to_string(::getpid());
  GtkApplication* gtk = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  lorvo::testing::FakeApp app;
  export_hotkey_action(gtk, app);
  GError* error = nullptr;
  ASSERT_TRUE(g_application_register(G_APPLICATION(gtk), nullptr, &error))
      << (error ? error->message : "");

  const std::vector<Edge> sent = {
      // A quick tap whose release process reached the bus first: its press
      // comes second, stamped earlier, and must not start a recording that
      // no later edge would stop.
      {"dictate", "release", 2000},
      {"dictate", "press", 1000},
      // Another action keeps an order of its own.
      {"cancel-transcription", "press", 500},
      {"dictate", "press", 3000},
      {"dictate", "release", 4000},
      // The same edge delivered again.
      {"dictate", "release", 4000},
  };
  std::atomic<bool> done{false};
  std::vector<std::string> errors;
  std::thread caller([&] {
    errors = send_edges(id, sent);
    done = true;
  });
  bool finished = lorvo::testing::pump_until([&] { return done.load(); });
  caller.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(errors.empty()) << errors.front();

  std::vector<std::string> applied;
  for (const auto& event : app.events())
    if (event.event == "hotkey_action")
      applied.push_back(event.payload["action"].get<std::string>() + " " +
                        event.payload["edge"].get<std::string>());
  EXPECT_EQ(applied, (std::vector<std::string>{"dictate release", "cancel-transcription press",
                                               "dictate press", "dictate release"}));
  g_object_unref(gtk);
}

}  // namespace
}  // namespace lorvo::framework
