// Opening links and files with the desktop's default applications (GIO).
// Only the schemes and folders of the context's opener scope pass: web,
// mail and telephone links, and the application's log folder.
#include <gio/gio.h>

#include <fmt/format.h>

#include "framework/application.h"
#include "framework/main_thread.h"
#include "framework/plugins/plugins.h"
#include "framework/url_scope.h"
#include "utils/paths.h"

namespace lorvo::framework::plugins {
namespace {

using Done = commands::Completion;

// Carries the completion through GIO's C callback. launch_default allocates one per launch and
// passes it as the user data; finish_launch takes it back and answers the page through it.
struct Pending {
  Done done;
};

void finish_launch(GObject*, GAsyncResult* result, gpointer data) {
  // Owning the object from the first line frees it on both the failure and the success return.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    // The message is copied before g_clear_error frees the GError that holds it.
    std::string text = error ? error->message : "no application to open it";
    g_clear_error(&error);
    pending->done(fail(text));
    return;
  }
  pending->done(commands::json(nullptr));
}

// Hands the URI to the desktop's default handler on the main loop; completes
// when the launch finished.
void launch_default(Application& app, std::string uri, Done done) {
  // An asynchronous GIO call reports back to the main context of the thread that started it, so
  // starting it on the main loop makes finish_launch run there too. The lambda is mutable because
  // done is moved out of its capture.
  app.post_to_main([uri = std::move(uri), done = std::move(done)]() mutable {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, finish_launch,
                                            new Pending{std::move(done)});
  });
}

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "invalid path";
    g_clear_error(&error);
    return fail(text);
  }
  // GLib allocated the string, so it is copied and then released with g_free.
  std::string out(uri);
  g_free(uri);
  return out;
}

// The one check that both open_path and reveal_item_in_dir run before they act. "$APPLOG" in the
// scope stands for the log folder, looked up on each call; when that lookup fails, the path is
// refused with the lookup's error and the scope is not consulted.
Status path_in_scope(const Application& app, const std::filesystem::path& path) {
  auto logs = system::paths::logs_dir();
  if (!logs) return fail(logs.error());
  if (!url_scope::path_allowed(app.context().opener_path_scope, {{"$APPLOG", *logs}}, path))
    return fail(fmt::format("Not allowed to open path {}", path.string()));
  return {};
}

// Asks the file manager to show the item selected; without one that
// answers, opens the folder that holds it.
void reveal(Application& app, std::filesystem::path path, Done done) {
  auto item = file_uri(path);
  auto folder = file_uri(path.parent_path());
  if (!item || !folder) {
    done(fail(!item ? item.error() : folder.error()));
    return;
  }
  app.post_to_main([&app, item = *item, folder = *folder, done = std::move(done)]() mutable {
    // The reply arrives after this lambda has returned and its captures are gone, so what the
    // reply handler needs moves into a heap object that the handler owns.
    struct Reveal {
      Application* app;
      std::string folder;
      Done done;
    };
    // The "^as" in the format below takes a null-terminated array of C strings and copies them, so
    // item need not outlive the call.
    const char* items[] = {item.c_str(), nullptr};
    // Returns the shared session connection with a reference of our own, or null when there is no
    // session bus; then the folder is opened directly.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
      launch_default(app, folder, std::move(done));
      return;
    }
    // The call waits at most 5000 ms. A missing service, an error reply and a timeout all come
    // back as a null reply, which leads to the folder fallback.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Only the arrival of a reply matters; its content is not read, but it must still be
          // released.
          if (reply) {
            g_variant_unref(reply);
            r->done(commands::json(nullptr));
            return;
          }
          g_clear_error(&error);
          // done moves on to the launch, which now answers the page. The Reveal object is freed
          // when this handler returns.
          launch_default(*r->app, r->folder, std::move(r->done));
        },
        new Reveal{&app, folder, std::move(done)});
    // Drops the reference from g_bus_get_sync; the call in flight keeps the connection alive by
    // itself.
    g_object_unref(bus);
  });
}

}  // namespace

// Each handler must complete done exactly once: either on an early return or by handing it on to
// launch_default or reveal. The handlers keep a reference to app, so the application has to
// outlive them.
void install_opener_plugin(Application& app) {
  auto& table = app.plugin_commands();
  table.add_async_callback("plugin:opener|open_url",
                           [&app](std::shared_ptr<commands::Context> ctx, Done done) {
                             auto url = ctx->arg<std::string>("url");
                             if (!url) return done(fail(url.error()));
                             // The scope is checked here because launch_default opens whatever URI
                             // it is given.
                             if (!url_scope::url_allowed(app.context().opener_url_scope, *url))
                               return done(fail(fmt::format("Not allowed to open url {}", *url)));
                             launch_default(app, *url, std::move(done));
                           });
  table.add_async_callback("plugin:opener|open_path",
                           [&app](std::shared_ptr<commands::Context> ctx, Done done) {
                             auto path = ctx->arg<std::string>("path");
                             if (!path) return done(fail(path.error()));
                             // The scope check comes before the conversion, so a path outside the
                             // scope gets the "Not allowed" error even when it could not be turned
                             // into a URI.
                             if (auto allowed = path_in_scope(app, *path); !allowed)
                               return done(fail(allowed.error()));
                             auto uri = file_uri(*path);
                             if (!uri) return done(fail(uri.error()));
                             launch_default(app, *uri, std::move(done));
                           });
  table.add_async_callback("plugin:opener|reveal_item_in_dir",
                           [&app](std::shared_ptr<commands::Context> ctx, Done done) {
                             auto path = ctx->arg<std::string>("path");
                             if (!path) return done(fail(path.error()));
                             if (auto allowed = path_in_scope(app, *path); !allowed)
                               return done(fail(allowed.error()));
                             // reveal does no scope check of its own and relies on the one above.
                             reveal(app, *path, std::move(done));
                           });
}

}  // namespace lorvo::framework::plugins
