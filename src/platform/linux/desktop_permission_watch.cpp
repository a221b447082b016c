// The permission watch on the Linux desktop: one thread with a GLib main
// context of its own, on which both a PulseAudio context (through
// libpulse's GLib main loop) and the session bus's signals run. The
// microphone side subscribes to the server's source events and counts the
// capture sources (not the monitors of outputs) again when one comes or
// goes, telling only when there come to be some or none; the accessibility
// side follows org.a11y.Status's PropertiesChanged and the owner of
// org.a11y.Bus. A lost sound server is tried again every few seconds.
#include <gio/gio.h>
#include <pulse/glib-mainloop.h>
#include <pulse/pulseaudio.h>

#include <deque>
#include <optional>
#include <thread>

#include "platform/permissions.h"
#include "utils/logging.h"

namespace lorvo::platform {
namespace {

using domain::PermissionKind;

constexpr const char* kLog = "desktop_lib::platform::permissions";
constexpr guint kSoundServerRetrySeconds = 5;

class DesktopPermissionWatch : public PermissionWatch {
 public:
  explicit DesktopPermissionWatch(std::function<void(PermissionKind)> changed)
      : changed_(std::move(changed)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { run(); });
  }

  ~DesktopPermissionWatch() override {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void stop() override {
    if (!thread_.joinable()) return;
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          return g_main_loop_quit(static_cast<GMainLoop*>(loop)), G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
  }

 private:
  // The watch thread: everything below runs here.
  void run() {
    g_main_context_push_thread_default(context_);
    watch_accessibility_bus();
    pulse_loop_ = pa_glib_mainloop_new(context_);
    connect_sound_server();
    g_main_loop_run(loop_);
    stopping_ = true;
    drop_sound_server();
    if (retry_) {
      g_source_destroy(retry_);
      g_source_unref(retry_);
      retry_ = nullptr;
    }
    pa_glib_mainloop_free(pulse_loop_);
    unwatch_accessibility_bus();
    // Pending sources of the bus hold references until dispatched once more.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  void tell(PermissionKind kind) {
    if (changed_ && !stopping_) changed_(kind);
  }

  // --- the sound server

  void connect_sound_server() {
    pulse_ = pa_context_new(pa_glib_mainloop_get_api(pulse_loop_), "Lorvo permission watch");
    if (!pulse_) return retry_later();
    pa_context_set_state_callback(pulse_, &DesktopPermissionWatch::on_pulse_state, this);
    if (pa_context_connect(pulse_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      lost_sound_server();
  }

  void drop_sound_server() {
    if (!pulse_) return;
    pa_context_set_state_callback(pulse_, nullptr, nullptr);
    pa_context_set_subscribe_callback(pulse_, nullptr, nullptr);
    pa_context_disconnect(pulse_);
    pa_context_unref(pulse_);
    pulse_ = nullptr;
    counting_.clear();
  }

  // The context is let go from the loop, not inside its own call back.
  void lost_sound_server() {
    GSource* later = g_idle_source_new();
    g_source_set_callback(
        later,
        [](gpointer self) {
          auto* watch = static_cast<DesktopPermissionWatch*>(self);
          if (watch->stopping_) return G_SOURCE_REMOVE;
          watch->drop_sound_server();
          watch->report_sources(0);
          watch->retry_later();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(later, context_);
    g_source_unref(later);
  }

  void retry_later() {
    if (retry_) return;
    retry_ = g_timeout_source_new_seconds(kSoundServerRetrySeconds);
    g_source_set_callback(
        retry_,
        [](gpointer self) {
          auto* watch = static_cast<DesktopPermissionWatch*>(self);
          g_source_unref(watch->retry_);
          watch->retry_ = nullptr;
          watch->connect_sound_server();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(retry_, context_);
  }

  static void on_pulse_state(pa_context* context, void* self) {
    auto* watch = static_cast<DesktopPermissionWatch*>(self);
    auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) return watch->subscribe_to_sources();
    if (!PA_CONTEXT_IS_GOOD(state)) {
      logging::debug(kLog, "permission watch lost the sound server: {}",
                     pa_strerror(pa_context_errno(context)));
      watch->lost_sound_server();
    }
  }

  void subscribe_to_sources() {
    pa_context_set_subscribe_callback(pulse_, &DesktopPermissionWatch::on_pulse_event, this);
    if (auto* op = pa_context_subscribe(pulse_, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
      pa_operation_unref(op);
    count_sources();
  }

  static void on_pulse_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A source's volume or running state changes often; only its coming
    // and going changes the answer.
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)
      static_cast<DesktopPermissionWatch*>(self)->count_sources();
  }

  // The server answers requests in order, so the listings in flight are
  // counted front to back, each on its own.
  void count_sources() {
    auto* op = pa_context_get_source_info_list(
        pulse_,
        [](pa_context*, const pa_source_info* info, int eol, void* self) {
          auto* watch = static_cast<DesktopPermissionWatch*>(self);
          if (watch->counting_.empty()) return;
          if (eol) {
            int count = watch->counting_.front();
            watch->counting_.pop_front();
            // A listing that failed (eol < 0) tells nothing; the server's
            // loss is told on its own.
            if (eol > 0) watch->report_sources(count);
            return;
          }
          if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++watch->counting_.front();
        },
        this);
    if (!op) return;
    counting_.push_back(0);
    pa_operation_unref(op);
  }

  void report_sources(int count) {
    bool any = count > 0;
    if (told_sources_ && *told_sources_ == any) return;
    told_sources_ = any;
    tell(PermissionKind::kMicrophone);
  }

  // --- the accessibility bus

  void watch_accessibility_bus() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      logging::warn(kLog, "the permission watch cannot reach the session bus: {}", error->message);
      g_error_free(error);
      return;
    }
    status_signal_ = g_dbus_connection_signal_subscribe(
        bus_, "org.a11y.Bus", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        "/org/a11y/bus", "org.a11y.Status", G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           gpointer self) {
          static_cast<DesktopPermissionWatch*>(self)->tell(PermissionKind::kAccessibility);
        },
        this, nullptr);
    auto appeared = [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
      static_cast<DesktopPermissionWatch*>(self)->tell(PermissionKind::kAccessibility);
    };
    auto vanished = [](GDBusConnection*, const gchar*, gpointer self) {
      static_cast<DesktopPermissionWatch*>(self)->tell(PermissionKind::kAccessibility);
    };
    name_watch_ = g_bus_watch_name_on_connection(
        bus_, "org.a11y.Bus", G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, vanished, this, nullptr);
  }

  void unwatch_accessibility_bus() {
    if (!bus_) return;
    if (name_watch_) g_bus_unwatch_name(name_watch_);
    if (status_signal_) g_dbus_connection_signal_unsubscribe(bus_, status_signal_);
    g_object_unref(bus_);
    bus_ = nullptr;
  }

  std::function<void(PermissionKind)> changed_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;

  pa_glib_mainloop* pulse_loop_ = nullptr;
  pa_context* pulse_ = nullptr;
  GSource* retry_ = nullptr;
  std::deque<int> counting_;  // capture sources seen by each listing in flight
  bool stopping_ = false;
  std::optional<bool> told_sources_;

  GDBusConnection* bus_ = nullptr;
  guint status_signal_ = 0;
  guint name_watch_ = 0;
};

}  // namespace

std::unique_ptr<PermissionWatch> watch_permissions(std::function<void(PermissionKind)> changed) {
  return std::make_unique<DesktopPermissionWatch>(std::move(changed));
}

}  // namespace lorvo::platform
