/*
 * Opens a URL through a managed opener or GIO's default handler. In the GIO case the launch is
 * posted to the main thread, and finish_launch later reports the outcome through the callback
 * carried in a heap-allocated Pending.
 */
#include "system/auth/browser.h"

#include <gio/gio.h>

#include <memory>

namespace lorvo::system::auth {
namespace {

struct Pending {
  std::function<void(Status)> done;
};

void finish_launch(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the Pending, which is then freed on either return.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    std::string text = error ? error->message : "no application to open it";
    g_clear_error(&error);
    pending->done(fail(text));
    return;
  }
  pending->done({});
}

}  // namespace

OpenUrl browser_opener(framework::AppHandle& app) {
  if (auto managed = app.state().get<BrowserOpener>(); managed && managed->open) return managed->open;
  // The returned function keeps this pointer, so the app handle must outlive it.
  framework::AppHandle* handle = &app;
  return [handle](const std::string& url, std::function<void(Status)> done) {
    handle->post_to_main([url, done = std::move(done)]() mutable {
      g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, finish_launch,
                                              new Pending{std::move(done)});
    });
  };
}

}  // namespace lorvo::system::auth
