// The running application on GTK and WebKitGTK: one GtkApplication (single
// instance over D-Bus), one web context with the app's own URI scheme, the
// windows with their web views, command calls from the pages, events to
// them, the main-thread executor and the exit path. Commands and services
// see it through AppHandle.
#pragma once

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app_context.h"
#include "framework/app_handle.h"
#include "framework/dispatcher.h"
#include "framework/event_outbox.h"
#include "framework/events.h"
#include "framework/ipc.h"
#include "framework/main_thread.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitAutomationSession WebKitAutomationSession;

namespace lorvo::framework {

struct InvokeInput;

struct ApplicationOptions {
  std::vector<std::string> args;    // the process arguments, program first
  bool automation = false;          // accept a WebDriver automation session
  bool unique = true;               // one instance per user session
  std::string application_id;       // the D-Bus name; the context's identifier when empty
  bool persistent_web_data = true;  // false: page storage lives in memory only
};

class Application final : public AppHandle {
 public:
  Application(std::shared_ptr<const AppContext> context, ApplicationOptions options);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const AppContext& context() const { return *context_; }
  const ApplicationOptions& options() const { return options_; }

  // The application's own commands, and the plugin commands
  // ("plugin:<plugin>|<command>") that plugins register.
  void set_commands(commands::CommandTable table) { commands_ = std::move(table); }
  commands::CommandTable& plugin_commands() { return plugins_; }
  // Also in state(), for senders that skip payloads nobody listens to.
  events::ListenerRegistry& listeners() { return *listeners_; }

  // Registers on the session bus. True when another instance already runs:
  // it has been asked to surface its main window and this process should end
  // without touching anything else.
  Result<bool> register_instance(MainThread);

  // Starts GTK and the web context (register_instance first when needed).
  Status start(MainThread);

  // Called once on the main thread when the loop runs and the declared
  // windows exist. An exception takes the panic road.
  void on_ready(std::function<void(MainThread)> ready) { ready_ = std::move(ready); }
  // Run in order after the loop ended, before the process exits.
  void add_exit_hook(std::function<void()> hook);
  // Runs as this object goes, whether or not it ran: for what must not
  // outlive it (a sink of the process-wide log that reaches its pages).
  void add_destroy_hook(std::function<void()> hook);

  // Runs the main loop until quit, then the exit hooks; returns the status.
  int run(MainThread);
  bool restart_requested() const { return restart_.load(); }
  void request_restart();

  // Creates a window with its web view and loads its page.
  Result<std::shared_ptr<platform::Window>> create_window(MainThread, const WindowSpec& spec);

  // Routes one call from the page of window `call.window_label`: the grant
  // check, then the command table or the plugin commands.
  void route_call(commands::Call call, commands::Completion done);

  // Runs `body` as an async function in a window's page and hands back the
  // JSON text of its result (or the script's error).
  void call_page_function(MainThread, const std::string& label, const std::string& body,
                          std::function<void(Result<std::string>)> done);

  // AppHandle.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  bool has_window(std::string_view label) const override;
  std::shared_ptr<platform::Window> window(std::string_view label) const override;
  app::StateRegistry& state() override { return state_; }
  app::Runtime& runtime() override { return *runtime_; }
  void post_to_main(std::function<void()> task) override;
  void keep_pages_asking(bool hold) override;
  void run_on_main_and_wait(std::function<void()> task) override;
  std::unique_ptr<ReadableWatch> watch_readable_on_main(int fd,
                                                        std::function<bool()> on_readable) override;
  void request_exit(int status) override;

 private:
  struct WindowEntry;
  using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

  static void on_scheme_request(WebKitURISchemeRequest* request, void* self);
  static GtkWidget* on_automation_create_web_view(WebKitAutomationSession* session, void* self);
  void serve(MainThread, WebKitURISchemeRequest* request);
  void serve_invoke(MainThread, WebKitURISchemeRequest* request, InvokeInput input);
  void serve_message(MainThread, const std::string& label, std::string text,
                     std::function<void(MainThread, ipc::MessageReply)> answer);
  void serve_reply_frame(MainThread, WebKitURISchemeRequest* request, std::string_view ticket);
  bool shows_own_page(MainThread, const std::string& label) const;
  void dispatch_call(commands::Call call, commands::Completion done);
  void deliver(MainThread, std::vector<OutgoingEvent>& events);
  void on_activate(MainThread);
  // Hands malloc's freed memory back to the system once every window's page
  // has finished its first load.
  void trim_when_every_page_loaded();
  std::shared_ptr<WindowEntry> entry_by_label(std::string_view label) const;
  std::shared_ptr<WindowEntry> entry_by_view(const void* view) const;
  Strand& strand_for(const std::string& label);

  std::shared_ptr<const AppContext> context_;
  ApplicationOptions options_;
  std::unique_ptr<app::Runtime> runtime_;
  app::StateRegistry state_;
  commands::CommandTable commands_;
  commands::CommandTable plugins_;
  std::shared_ptr<events::ListenerRegistry> listeners_ =
      std::make_shared<events::ListenerRegistry>();
  EventOutbox outbox_;

  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool remote_ = false;
  bool activated_ = false;
  bool trimmed_after_start_ = false;
  std::function<void(MainThread)> ready_;
  std::vector<std::function<void()>> exit_hooks_;
  std::vector<std::function<void()>> destroy_hooks_;
  std::atomic<int> exit_status_{0};
  std::atomic<bool> restart_{false};

  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WindowEntry>> windows_;
  std::mutex strands_mutex_;
  std::map<std::string, std::unique_ptr<Strand>> strands_;
};

}  // namespace lorvo::framework
