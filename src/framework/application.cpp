/*
 * Runs the GTK application: its single instance, its WebKit windows, the custom scheme that feeds
 * their pages, and the traffic between pages and native code. run calls start, and the first
 * activation creates the declared windows, then calls ready_. A page's call arrives as a scheme
 * request or a script message, has its origin checked, and goes through dispatch_call to
 * route_call on its window's strand; the reply is posted back to the main thread. Events travel
 * the other way, from emit through outbox_ to deliver and the window's channel. Mutexes guard the
 * window list and the strand table, which several threads use.
 */
#include "framework/application.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <boost/asio/post.hpp>

#include <malloc.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "framework/assets.h"
#include "framework/bridge_runtime.h"
#include "framework/capabilities.h"
#include "framework/event_channel.h"
#include "framework/hotkey_action_export.h"
#include "framework/invoke_messages.h"
#include "framework/ipc.h"
#include "framework/preferred_languages.h"
#include "framework/readable_watch.h"
#include "framework/web_memory_pressure.h"
#include "platform/linux/gtk_window.h"
#include "utils/logging.h"
#include "utils/panic.h"
#include "utils/paths.h"

namespace lorvo::framework {

namespace {

constexpr const char* kTarget = "desktop_lib::framework::webview";

// A relative XDG_CACHE_HOME is passed over, as the XDG base directory rules ask: with "cache"
// there and HOME set to /home/u, the result is /home/u/.cache. Without HOME it is /tmp/.cache.
std::filesystem::path cache_base_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".cache";
}

// Set before the first page loads, so navigator.languages (and the catalogue
// the interface picks from it) follows the system language from the start.
void set_preferred_languages(WebKitWebContext* context) {
  auto languages = preferred_languages_from_environment();
  if (languages.empty()) return;
  // The list borrows the characters of `languages`, so that vector must outlive the call below.
  // WebKit finds the end by the null entry.
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

// The folder of the web process's extension (web_process/): beside the
// executable in a build, else where it is installed; empty without one, and
// the pages then hear their events by their questions alone.
std::string web_extensions_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path candidates[] = {
      error ? std::filesystem::path() : exe.parent_path() / "web-extensions",
      LORVO_WEB_EXTENSIONS_INSTALL_DIR};
  // The first folder that holds the library wins, so a build's own copy goes before the installed
  // one. If the link to the executable couldn't be read, the first candidate is empty and is
  // skipped.
  for (const auto& dir : candidates)
    if (!dir.empty() && std::filesystem::exists(dir / "liblorvo-web-process.so", error))
      return dir.string();
  return {};
}

// A GTK or WebKit callback never lets an exception escape into C code.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (...) {
    app::panic::handle_current_exception();
  }
}

// Answers one scheme request with a body held in memory. The caller keeps its own reference to
// `body` and drops it afterwards; the stream made here takes another, which keeps the bytes alive
// until WebKit has read them.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                    GBytes* body, const std::vector<std::pair<std::string, std::string>>& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Bad Request");
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  // The response takes over these headers, so they aren't released below with the stream and the
  // response.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Finishes `request` with a command's reply, whose body the response owns.
// The header list replaces the response's headers, so it names the content
// type too: the page tells a frame from JSON by it.
void finish_with_reply(WebKitURISchemeRequest* request, ipc::Reply out) {
  // The bytes aren't copied: the string moves to the heap, and GBytes deletes it when the last
  // reference goes, which may be after this function has returned.
  auto* owned = new std::string(std::move(out.body));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  finish_request(request, out.status, out.content_type, body,
                 {{"Cache-Control", "no-store"}, {"Content-Type", std::string(out.content_type)}});
  g_bytes_unref(body);
}

// Reads the request body in pieces of up to 64 KiB, so one of 150 KiB takes at least three reads.
// A request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string body;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Collects the request's headers under lower-case names, so a lookup need not care how the page
// spelt them: "Content-Type" is found as "content-type". If a name comes twice, the later value
// replaces the earlier one.
std::map<std::string, std::string> read_headers(WebKitURISchemeRequest* request) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        std::string key(name);
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        (*static_cast<std::map<std::string, std::string>*>(data))[key] = value;
      },
      &out);
  return out;
}

// Switches off WebKit's slowing of hidden pages: timer throttling and the
// suppression of the page's process.
void keep_running_when_hidden(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  // The features are matched by identifier, so one that the installed WebKit doesn't know is
  // simply not met. They belong to the list, which is therefore released after the loop.
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageDOMTimerThrottlingAutoIncreases" ||
        id == "PageVisibilityBasedProcessSuppression")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

}  // namespace

// Shared by serve_invoke and serve_message, so a refused page gets the same text over either path.
constexpr std::string_view kForeignCaller =
    "command calls are only accepted from the application's own pages";

// A scheme call with the window it came from. The label is empty when the request's view belongs
// to no registered window.
struct InvokeInput {
  std::string label;
  ipc::Request request;
};

// What the application keeps for one window. The GTK and WebKit signal handlers hold a raw pointer
// to it, so an entry must stay in windows_ for as long as its widgets exist. `app` leads those
// handlers back to the application.
struct Application::WindowEntry {
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  std::shared_ptr<platform::linux::GtkWindowControl> control;
  std::unique_ptr<EventChannel> channel;
  std::unique_ptr<InvokeMessages> invokes;
  Application* app = nullptr;
  bool loaded = false;  // the page has finished its first load
};

// The outbox hands its queued events back to deliver on the main thread. An empty application id
// falls back to the context's identifier, and the listener registry that deliver consults also
// goes into managed state, where code with just an AppHandle can reach it.
Application::Application(std::shared_ptr<const AppContext> context, ApplicationOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      runtime_(std::make_unique<app::Runtime>()),
      outbox_([this](MainThread token, std::vector<OutgoingEvent>& events) {
        deliver(token, events);
      }) {
  if (options_.application_id.empty()) options_.application_id = context_->identifier;
  state_.manage(listeners_);
}

// Takes things down from users to providers. The hooks run while the runtime and the windows still
// exist, the runtime stops next, then the windows go, and the web context and the application they
// were built on go last. After a normal run the runtime has been shut down already, so shutdown
// must bear a second call.
Application::~Application() {
  for (auto& hook : destroy_hooks_) hook();
  runtime_->shutdown();
  for (auto& entry : windows_) {
    if (entry->window) gtk_widget_destroy(entry->window);
  }
  // Comes after the widgets are destroyed, because their signal handlers point into these entries.
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

// Registers the application and tells whether another instance already holds the id. True means
// that this process is the second one and has passed its activation on. The answer is kept in
// remote_, so a later call from start neither registers nor activates again.
Result<bool> Application::register_instance(MainThread) {
  if (gtk_app_) return remote_;
  // A non-unique application never becomes remote, so several can run side by side under one id.
  GApplicationFlags flags =
      options_.unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  gtk_app_ = gtk_application_new(options_.application_id.c_str(), flags);
  // Dialogs without a title of their own (the file chooser) show this name.
  g_set_application_name(context_->product_name.c_str());
  // Done before g_application_register, so that what it attaches is in place by the time the
  // application is registered.
  export_hotkey_action(gtk_app_, *this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk_app_), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("Failed to register the application: " + text);
  }
  remote_ = g_application_get_is_remote(G_APPLICATION(gtk_app_));
  if (remote_) {
    // Hands the activation to the running instance, which surfaces its main
    // window, and waits until the message is out.
    char* argv0 = const_cast<char*>(options_.args.empty() ? "lorvo" : options_.args[0].c_str());
    g_application_run(G_APPLICATION(gtk_app_), 1, &argv0);
  }
  return remote_;
}

// Prepares what the windows share: the registration, the web context with its data folders, and
// the page scheme. A set web_context_ marks this as done, so run and create_window can both call
// it. A remote instance gets an error, since the windows belong to the one already running.
Status Application::start(MainThread token) {
  if (web_context_) return {};
  auto registered = register_instance(token);
  if (!registered) return fail(registered.error());
  if (*registered) return fail("another instance is running");

  // Persistent data goes to a "webview" folder below the data directory, and its cache to a folder
  // named by the identifier. An ephemeral manager keeps website data in memory, and it ends with
  // the process.
  WebKitWebsiteDataManager* manager = nullptr;
  if (options_.persistent_web_data) {
    auto data = system::paths::data_dir();
    if (!data) return fail(data.error());
    auto web_data = *data / "webview";
    auto cache = cache_base_dir() / context_->identifier;
    manager = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitMemoryPressureSettings* pressure = web_process_memory_pressure_settings();
  // WebKit accepts both settings just once, while the context is constructed. The context keeps
  // its own hold on them, so the local ones are released right after.
  web_context_ =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  set_preferred_languages(web_context_);
  if (auto extensions = web_extensions_dir(); !extensions.empty())
    webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());
  else
    logging::warn(kTarget, "the web process's extension is missing; pages hear events more slowly");
  // The pages are the application's own, served from memory, and never
  // navigated back and forth: a browser's caches of decoded resources and of
  // left pages would only hold second copies.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process keeps WebKit's own memory-pressure thresholds, measured
  // less often (web_memory_pressure.h). A limit low enough for the idle
  // pages to pass the strict threshold does give back a fifth of the web
  // process (its scripts' compiled code and heaps), but it does so at every
  // poll, and the overlays' code is then compiled again on their next show:
  // the first toast after such a release took 46 to 95 ms instead of about
  // 20.

  webkit_web_context_register_uri_scheme(
      web_context_, context_->scheme.c_str(),
      reinterpret_cast<WebKitURISchemeRequestCallback>(&on_scheme_request), this, nullptr);
  // As a secure scheme, the pages count as a secure context for the web features that demand one;
  // as a CORS-enabled scheme, it can be the target of cross-origin requests.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, context_->scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context_->scheme.c_str());

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(
        web_context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          guarded([&] {
            auto* app = static_cast<Application*>(self);
            WebKitApplicationInfo* info = webkit_application_info_new();
            webkit_application_info_set_name(info, app->context().product_name.c_str());
            unsigned major = 0, minor = 0, micro = 0;
            // A version of "1.4" fills the first two numbers and leaves micro at the 0 it started
            // with.
            std::sscanf(app->context().version.c_str(), "%u.%u.%u", &major, &minor, &micro);
            webkit_application_info_set_version(info, major, minor, micro);
            webkit_automation_session_set_application_info(session, info);
            webkit_application_info_unref(info);
            g_signal_connect(session, "create-web-view",
                             G_CALLBACK(&Application::on_automation_create_web_view), self);
          });
        }),
        this);
  }
  return {};
}

// Called at each page's first finished load. It waits until there are at least as many windows as
// declared and each registered one, overlays included, has loaded: with one declared window and
// two overlays already made, it waits for all three. The flag is set under the lock, so the trim
// is queued once.
void Application::trim_when_every_page_loaded() {
  {
    std::lock_guard lock(windows_mutex_);
    if (trimmed_after_start_ || windows_.size() < context_->windows.size()) return;
    for (const auto& e : windows_)
      if (!e->loaded) return;
    trimmed_after_start_ = true;
  }
  // Building the windows and serving their pages leaves freed memory in
  // malloc's arenas that the idle application would keep for ever: give it
  // back once, when the start is over.
  g_idle_add(
      +[](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

GtkWidget* Application::on_automation_create_web_view(WebKitAutomationSession*, void* self) {
  // The session drives the real application: it gets the main window's page.
  auto entry = static_cast<Application*>(self)->entry_by_label("main");
  return entry ? entry->view : nullptr;
}

// These hooks run in the order they were added, after the main loop has ended and before the
// runtime stops.
void Application::add_exit_hook(std::function<void()> hook) {
  exit_hooks_.push_back(std::move(hook));
}

// These hooks run at the start of the destructor, so later than the exit hooks, and even when run
// was never called.
void Application::add_destroy_hook(std::function<void()> hook) {
  destroy_hooks_.push_back(std::move(hook));
}

// The flag is set before the exit is queued, so it already holds when run returns.
void Application::request_restart() {
  restart_.store(true);
  request_exit(0);
}

// The status is stored at once on the calling thread, while the quit itself happens on the main
// thread. With two requests, the last status stored before run returns is the one reported.
void Application::request_exit(int status) {
  exit_status_.store(status);
  post_to_main([this] {
    if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
  });
}

// Blocks until the application quits and returns the exit status. A failed start, which includes
// finding another instance running, is logged and gives 1 without running the exit hooks.
int Application::run(MainThread token) {
  if (auto started = start(token); !started) {
    logging::error("desktop_lib::app", "{}", started.error());
    return 1;
  }
  g_signal_connect(
      gtk_app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
        guarded([&] { static_cast<Application*>(self)->on_activate(MainThread::current()); });
      }),
      this);
  // GLib calls this from the main loop and not inside the signal handler, so it may allocate and
  // lock. It stays installed after the first signal, so the g_source_remove calls after the loop
  // still find their sources.
  auto quit = +[](gpointer self) -> gboolean {
    static_cast<Application*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  guint sigterm = g_unix_signal_add(SIGTERM, quit, this);
  guint sigint = g_unix_signal_add(SIGINT, quit, this);
  // The application lives on in the tray with every window hidden.
  g_application_hold(G_APPLICATION(gtk_app_));

  // Just the program name is passed on, so GApplication doesn't try to parse the real arguments.
  char* argv0 = const_cast<char*>(options_.args.empty() ? "lorvo" : options_.args[0].c_str());
  g_application_run(G_APPLICATION(gtk_app_), 1, &argv0);

  g_source_remove(sigterm);
  g_source_remove(sigint);
  // A hook that throws a standard exception is logged and the next one still runs. The main-thread
  // queue and the runtime are closed after the last hook, so hooks can still use both.
  for (auto& hook : exit_hooks_) {
    try {
      hook();
    } catch (const std::exception& e) {
      logging::error("desktop_lib::app", "exit hook failed: {}", e.what());
    }
  }
  main_thread::close();
  runtime_->shutdown();
  return exit_status_.load();
}

void Application::on_activate(MainThread token) {
  if (activated_) {
    // A second launch or a desktop activation: bring the main window back.
    if (auto main = window("main")) (void)main->surface();
    return;
  }
  // Set before the windows are made, so a further activation takes the branch above and doesn't
  // build them twice.
  activated_ = true;
  // Windows are made in declared order. A window shares the web process of "main" if "main" exists
  // by then, so "main" has to come before those that should share it.
  for (const auto& spec : context_->windows) {
    auto created = create_window(token, spec);
    if (!created)
      throw std::runtime_error("Failed to create window " + spec.label + ": " + created.error());
  }
  // Called once the declared windows exist, so it can look them up by label.
  if (ready_) ready_(token);
}

// Builds the window, its message bridge and its web view, registers the entry, and then loads the
// page. It fails if start fails or the label is taken, because calls, events and grants find a
// window by its label. The caller gets the control object; the entry stays internal.
Result<std::shared_ptr<platform::Window>> Application::create_window(MainThread token,
                                                                     const WindowSpec& spec) {
  if (auto started = start(token); !started) return fail(started.error());
  if (entry_by_label(spec.label))
    return fail("a window labelled " + spec.label + " already exists");

  auto entry = std::make_shared<WindowEntry>();
  entry->label = spec.label;
  entry->app = this;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  // One bound may be given alone: a min_width of 400 with a min_height of 0 limits just the width.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(window), spec.focusable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), spec.skip_taskbar);
  // The alpha visual has to be set before the window is realised, and app-paintable keeps GTK from
  // painting its theme background. On a screen without an alpha visual the window keeps its
  // default one.
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  gtk_application_add_window(gtk_app_, GTK_WINDOW(window));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so the bridge is there before the page's own scripts run. Nested
  // frames don't get it.
  std::string runtime_script = bridge_runtime_script(spec.label, context_->origin());
  WebKitUserScript* script =
      webkit_user_script_new(runtime_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  entry->channel = std::make_unique<EventChannel>(token, content);
  // The label is bound here on the native side, so the window a message belongs to doesn't depend
  // on what its text says.
  entry->invokes = std::make_unique<InvokeMessages>(
      token, content,
      [this, label = spec.label](MainThread main, std::string text, MessageAnswer answer) {
        serve_message(main, label, std::move(text), std::move(answer));
      });
  // Calls that reach the event channel take the same path as ordinary messages. The raw pointer is
  // usable because the entry owns both objects.
  entry->channel->serve_calls([invokes = entry->invokes.get()](MainThread main, std::string text,
                                                               EventChannel::Answer answer) {
    invokes->serve(main, std::move(text), std::move(answer));
  });

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings,
                                              std::getenv("LORVO_ENABLE_DEVTOOLS") != nullptr);
  if (spec.keep_running_hidden) keep_running_when_hidden(settings);
  if (!spec.accelerated_compositing)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Every other window's page runs in the main window's web process: a web
  // process per page would cost each overlay a whole engine. The related
  // view gives the web context and, under automation, the automation mode;
  // the content manager and settings stay the window's own (the shortcut
  // constructor would hand the overlay the main window's, its bridge script
  // and message channel included, and the overlay's page would never hear an
  // event sent to it).
  auto main_entry = spec.label == "main" ? nullptr : entry_by_label("main");
  GtkWidget* view =
      main_entry
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_entry->view,
                                    "user-content-manager", content, "settings", settings, nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                    "user-content-manager", content, "settings", settings,
                                    "is-controlled-by-automation",
                                    options_.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references to both by now.
  g_object_unref(content);
  g_object_unref(settings);
  // A web view paints an opaque background by default, which would cover the transparent window.
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  entry->channel->attach(token, WEBKIT_WEB_VIEW(view));

  entry->window = window;
  entry->view = view;
  // The control is handed run_and_wait, so GTK work asked for on another thread can be carried out
  // on the main one.
  entry->control = std::make_shared<platform::linux::GtkWindowControl>(
      spec.label, window, view,
      [](const std::function<void()>& task) { return main_thread::run_and_wait(task); });

  // Every close request is refused; "main" hides and the app lives on.
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     guarded([&] {
                       auto* e = static_cast<WindowEntry*>(data);
                       if (e->label == "main") gtk_widget_hide(widget);
                     });
                     // TRUE stops GTK's default handler, which would destroy the window and leave
                     // the entry pointing at dead widgets.
                     return TRUE;
                   }),
                   entry.get());
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     guarded([&] {
                       auto* e = static_cast<WindowEntry*>(data);
                       // A reload finishes too, but `loaded` stays true from the first time, so it
                       // doesn't lead to another trim check.
                       if (event == WEBKIT_LOAD_FINISHED && !e->loaded) {
                         e->loaded = true;
                         e->app->trim_when_every_page_loaded();
                       }
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       // A commit means that a new document has replaced the old one, and the old
                       // listeners went with it. Without this, events would still be queued for
                       // listeners that no longer exist.
                       e->app->listeners().clear(e->label);
                       e->channel->reset(MainThread::current());
                     });
                   }),
                   entry.get());
  // Pages stay on the app's own origin; links out go through the opener.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     gboolean handled = FALSE;
                     guarded([&] {
                       auto* e = static_cast<WindowEntry*>(data);
                       // A page's request for a new window is refused whatever its target, even
                       // one on the app's own origin.
                       if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                         webkit_policy_decision_ignore(decision);
                         handled = TRUE;
                         return;
                       }
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return;
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       std::string uri =
                           webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       std::string origin = e->app->context().origin() + "/";
                       if (uri.rfind(origin, 0) == 0 || uri == "about:blank") return;
                       logging::warn(kTarget, "blocked navigation of window {} to {}", e->label,
                                     uri);
                       webkit_policy_decision_ignore(decision);
                       handled = TRUE;
                     });
                     return handled;
                   }),
                   entry.get());
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(
          +[](WebKitWebView* web_view, WebKitWebProcessTerminationReason reason, gpointer data) {
            guarded([&] {
              auto* e = static_cast<WindowEntry*>(data);
              logging::error(kTarget, "web process of window {} ended ({}); reloading", e->label,
                             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit");
              // The reload commits a new document, so the load-changed handler above clears the
              // old listeners and resets the channel.
              webkit_web_view_reload(web_view);
            });
          }),
      entry.get());

  {
    // Registered before the load begins, because the page's calls are matched to their window
    // through this list.
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(entry);
  }
  std::string uri = context_->origin() + "/" + spec.page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  // The view is shown even in a hidden window, since showing the window later doesn't show its
  // children.
  gtk_widget_show(view);
  if (spec.visible) gtk_widget_show(window);
  return std::static_pointer_cast<platform::Window>(entry->control);
}

// The shared pointer keeps the entry alive for the caller after the lock is released.
std::shared_ptr<Application::WindowEntry> Application::entry_by_label(
    std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& e : windows_)
    if (e->label == label) return e;
  return nullptr;
}

std::shared_ptr<Application::WindowEntry> Application::entry_by_view(const void* view) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& e : windows_)
    if (e->view == view) return e;
  return nullptr;
}

bool Application::has_window(std::string_view label) const {
  return entry_by_label(label) != nullptr;
}

std::shared_ptr<platform::Window> Application::window(std::string_view label) const {
  auto e = entry_by_label(label);
  return e ? e->control : nullptr;
}

void Application::keep_pages_asking(bool hold) {
  post_to_main([hold] { EventChannel::keep_asking(MainThread::current(), hold); });
}

void Application::post_to_main(std::function<void()> task) {
  main_thread::post(std::move(task));
}

void Application::run_on_main_and_wait(std::function<void()> task) {
  main_thread::run_and_wait(task);
}

std::unique_ptr<ReadableWatch> Application::watch_readable_on_main(
    int fd, std::function<bool()> on_readable) {
  return framework::watch_readable_on_main(fd, std::move(on_readable));
}

void Application::on_scheme_request(WebKitURISchemeRequest* request, void* self) {
  guarded([&] { static_cast<Application*>(self)->serve(MainThread::current(), request); });
}

// Routes a page's request by its path: waiting reply frames first, then command calls, and
// otherwise the built-in assets. The calling window is found by its web view and not by anything
// written in the request.
void Application::serve(MainThread token, WebKitURISchemeRequest* request) {
  ipc::Request input;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  input.method = method ? method : "GET";
  input.path = webkit_uri_scheme_request_get_path(request)
                   ? webkit_uri_scheme_request_get_path(request)
                   : "/";
  if (input.path.rfind(ipc::kReplyPath, 0) == 0) {
    // The ticket is a view into a temporary string that lives until this call returns, so
    // serve_reply_frame mustn't keep it.
    serve_reply_frame(token, request, input.path.substr(ipc::kReplyPath.size()));
    return;
  }
  if (ipc::is_invoke(input)) {
    auto entry = entry_by_view(webkit_uri_scheme_request_get_web_view(request));
    input.headers = read_headers(request);
    input.body = read_body(request);
    std::string label = entry ? entry->label : std::string();
    serve_invoke(token, request, InvokeInput{label, std::move(input)});
    return;
  }
  auto asset = assets::lookup(input.path);
  if (!asset) {
    GBytes* body = g_bytes_new_static("not found", 9);
    finish_request(request, 404, "text/plain", body, {});
    g_bytes_unref(body);
    return;
  }
  // The asset's data isn't copied. A heap copy of its owner pointer travels with the bytes and is
  // deleted with them, which keeps the data alive while WebKit reads it.
  GBytes* body = g_bytes_new_with_free_func(
      asset->data.data(), asset->data.size(),
      [](gpointer owner) { delete static_cast<std::shared_ptr<void>*>(owner); },
      new std::shared_ptr<void>(asset->owner));
  finish_request(request, 200, asset->mime, body,
                 {{"Content-Security-Policy", context_->content_security_policy},
                  {"Cache-Control", "no-cache"}});
  g_bytes_unref(body);
}

// Serves a call made as a scheme request. Foreign callers and calls that don't parse are answered
// at once; the others are answered later, through `done`.
void Application::serve_invoke(MainThread token, WebKitURISchemeRequest* request,
                               InvokeInput input) {
  auto send = [request](ipc::Reply out) { finish_with_reply(request, std::move(out)); };
  auto reply = [send](const Result<commands::json>& result) { send(ipc::reply_of(result)); };
  if (!shows_own_page(token, input.label)) {
    reply(fail(std::string(kForeignCaller)));
    return;
  }
  auto call = ipc::parse_invoke(std::move(input.request), input.label);
  if (!call) {
    reply(fail(call.error()));
    return;
  }
  // The call outlives this callback, so the request needs a reference of its own, dropped after
  // the reply is sent. `done` must therefore run exactly once: no run would leak the request, and
  // a second would release it twice.
  g_object_ref(request);
  auto done = [request, send](Result<commands::json> result) {
    // The reply is built on the thread that completed the call, and just the sending is posted.
    // The shared pointer lets the task be copied without copying the body.
    auto shared = std::make_shared<ipc::Reply>(ipc::reply_of(result));
    main_thread::post([request, send, shared] {
      send(std::move(*shared));
      g_object_unref(request);
    });
  };
  dispatch_call(std::move(*call), std::move(done));
}

// Takes the same steps as serve_invoke for a call that came as a script message. `answer` stands
// in for the request, so there is no reference to hold.
void Application::serve_message(MainThread token, const std::string& label, std::string text,
                                MessageAnswer answer) {
  if (!shows_own_page(token, label)) {
    answer(token, ipc::message_reply_of(fail(std::string(kForeignCaller))));
    return;
  }
  auto call = ipc::parse_message(text, label);
  if (!call) {
    answer(token, ipc::message_reply_of(fail(call.error())));
    return;
  }
  auto done = [answer = std::move(answer)](Result<commands::json> result) {
    auto shared = std::make_shared<ipc::MessageReply>(ipc::message_reply_of(result));
    main_thread::post([answer, shared] { answer(MainThread::current(), std::move(*shared)); });
  };
  dispatch_call(std::move(*call), std::move(done));
}

// Hands out a reply frame kept by the window's InvokeMessages under a ticket. A foreign page, an
// unregistered view and an unknown ticket get the same 404.
void Application::serve_reply_frame(MainThread token, WebKitURISchemeRequest* request,
                                    std::string_view ticket) {
  auto entry = entry_by_view(webkit_uri_scheme_request_get_web_view(request));
  // A waiting reply goes only to the window's own page, as its call did.
  const bool own = entry && entry->invokes && shows_own_page(token, entry->label);
  auto frame = own ? entry->invokes->take_frame(token, ticket) : std::nullopt;
  if (!frame) {
    GBytes* body = g_bytes_new_static("no such reply", 13);
    finish_request(request, 404, "text/plain", body, {});
    g_bytes_unref(body);
    return;
  }
  finish_with_reply(request, {ipc::kStatusOk, std::move(*frame), ipc::kRawContentType});
}

// The caller is the window whose page sent the call, and only while it shows
// one of the app's own pages.
bool Application::shows_own_page(MainThread, const std::string& label) const {
  auto entry = entry_by_label(label);
  const char* shown = entry ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(entry->view)) : nullptr;
  // What counts is the address the view shows now, not the one it was opened with. The slash after
  // the origin makes the host match in full.
  return entry && shown && std::string(shown).rfind(context_->origin() + "/", 0) == 0;
}

void Application::dispatch_call(commands::Call call, commands::Completion done) {
  // Calls of one window run in order on the blocking pool, so a handler that
  // blocks never stalls the main loop. The reply is written where the call
  // completed, so a large one (recorded samples) never holds up the main
  // loop either.
  boost::asio::post(strand_for(call.window_label),
                    [this, c = std::move(call), done = std::move(done)]() mutable {
                      app::run_guarded([&] { route_call(std::move(c), done); });
                    });
}

// One strand per label, made at first use: two calls from "main" run one after the other, while a
// call from another window may run beside them. The reference stays usable after the lock is
// released because the strand sits on the heap and its entry isn't erased.
Application::Strand& Application::strand_for(const std::string& label) {
  std::lock_guard lock(strands_mutex_);
  auto& strand = strands_[label];
  if (!strand)
    strand = std::make_unique<Strand>(
        boost::asio::make_strand(runtime_->blocking_pool().get_executor()));
  return *strand;
}

// Checks whether the call may be made, and completes it with an error if not. A plugin command has
// its grant checked before it is looked up. An application command is looked up first, so an
// unknown name gives "not found" and a known one without a grant gives a refusal.
void Application::route_call(commands::Call call, commands::Completion done) {
  // Copied because `call` is moved into dispatch, and the error text may need the name after that.
  const std::string name = call.name;
  const std::string label = call.window_label;
  if (capabilities::is_plugin_command(name)) {
    if (!capabilities::plugin_command_allowed(*context_, label, name)) {
      done(fail(capabilities::refusal(name, label)));
      return;
    }
    if (!commands::dispatch(plugins_, std::move(call), *this, done))
      done(fail("Command " + name + " not found"));
    return;
  }
  if (!commands_.find(name)) {
    done(fail("Command " + name + " not found"));
    return;
  }
  if (!capabilities::app_command_allowed(label, name)) {
    done(fail(capabilities::refusal(name, label)));
    return;
  }
  commands::dispatch(commands_, std::move(call), *this, done);
}

// An empty target stands for every window. The payload becomes a frame on the calling thread, so
// it needn't outlive the call and the main thread is spared the work.
void Application::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  outbox_.post({{}, std::string(event), events::event_frame(event, payload)});
}

void Application::emit_to(std::string_view label, std::string_view event,
                          const nlohmann::ordered_json& payload) {
  // deliver would read an empty target as a broadcast, so an event with an empty label is dropped
  // here.
  if (label.empty()) return;
  outbox_.post({std::string(label), std::string(event), events::event_frame(event, payload)});
}

// Receives a batch from the outbox. The window list is copied so that the lock isn't held while
// the channels work. Each window gets its events in batch order, followed by a single flush.
void Application::deliver(MainThread token, std::vector<OutgoingEvent>& events) {
  std::vector<std::shared_ptr<WindowEntry>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows = windows_;
  }
  for (const auto& e : windows) {
    bool queued = false;
    for (const auto& event : events) {
      if (!event.target.empty() && e->label != event.target) continue;
      // A page that doesn't listen for the event gets nothing queued, and a window with nothing
      // queued isn't flushed.
      if (!listeners_->listens(e->label, event.name)) continue;
      e->channel->enqueue(token, event.frame);
      queued = true;
    }
    if (queued) e->channel->flush(token);
  }
}

// Runs `body` as the body of an async function in the page and gives the result as JSON text:
// "return 1 + 1" gives "2". A missing window is reported before this returns, other outcomes later
// from WebKit's callback.
void Application::call_page_function(MainThread, const std::string& label, const std::string& body,
                                     std::function<void(Result<std::string>)> done) {
  auto entry = entry_by_label(label);
  if (!entry) {
    done(fail("no window " + label));
    return;
  }
  // WebKit carries just a plain pointer, so the function goes to the heap; the unique_ptr in the
  // callback takes it back and frees it on both the error and the success path.
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(entry->view), body.c_str(), static_cast<gssize>(body.size()), nullptr,
      nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> cb(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "script failed";
          g_clear_error(&error);
          guarded([&] { (*cb)(fail(text)); });
          return;
        }
        // undefined has no JSON form, so a script that returns nothing gives "null", as does a
        // value that can't be turned into JSON.
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        guarded([&] { (*cb)(text); });
      },
      callback);
}

}  // namespace lorvo::framework
