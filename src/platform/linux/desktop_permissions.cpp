// Permissions on the Linux desktop. Nothing asks the user here: the checks
// look at what the servers offer, and the requests do what can be done
// without a prompt. The microphone check only lists sources (opening a
// stream every time the interface polls would light the desktop's
// microphone indicator); the request opens one capture stream to prove it.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <gio/gio.h>
#include <pulse/pulseaudio.h>

#include <chrono>

#include "platform/linux/atspi_client.h"
#include "platform/linux/ewmh_x11.h"
#include "platform/permissions.h"
#include "platform/session.h"
#include "utils/logging.h"

namespace lorvo::platform {
namespace {

using domain::PermissionKind;
using domain::PermissionState;
using domain::PermissionStatus;
using Clock = std::chrono::steady_clock;

constexpr const char* kLog = "desktop_lib::platform::permissions";
constexpr auto kSoundServerBudget = std::chrono::milliseconds(2000);
constexpr auto kBusBudget = std::chrono::milliseconds(1000);

// A PulseAudio client on a main loop of its own, iterated by the calling
// thread until a condition holds or the budget runs out.
class SoundServer {
 public:
  SoundServer() : loop_(pa_mainloop_new()) {
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Lorvo permission check");
  }
  ~SoundServer() {
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    pa_mainloop_free(loop_);
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool connect() {
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return false;
    run_until([&] {
      auto state = pa_context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
  }

  // Capture sources that are not the monitor of an output.
  int capture_sources() {
    struct Count {
      int sources = 0;
      bool done = false;
    } count;
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      auto* c = static_cast<Count*>(data);
      if (eol) {
        c->done = true;
        return;
      }
      if (info && info->monitor_of_sink == PA_INVALID_INDEX) ++c->sources;
    };
    pa_operation* op = pa_context_get_source_info_list(context_, on_source, &count);
    if (!op) return 0;
    run_until([&] { return count.done; });
    pa_operation_unref(op);
    return count.sources;
  }

  // Opens a capture stream on the default source and waits until it runs.
  bool open_capture_stream() {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    stream_ = pa_stream_new(context_, "permission check", &spec, nullptr);
    if (!stream_ || pa_stream_connect_record(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS) < 0)
      return false;
    run_until([&] {
      auto state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    return pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

 private:
  template <class Done>
  void run_until(Done done) {
    auto until = Clock::now() + kSoundServerBudget;
    while (!done() && Clock::now() < until) {
      auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::max<long long>(left, 0))) < 0) return;
      if (pa_mainloop_poll(loop_) < 0) return;
      if (pa_mainloop_dispatch(loop_) < 0) return;
    }
  }

  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
};

bool x_server_offers_input_extensions() {
  bool offered = false;
  auto status = x11::with_display([&](Display* display) {
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    bool xtest = XTestQueryExtension(display, &event, &error, &major, &minor);
    bool xinput = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    int xi_major = 2, xi_minor = 0;
    bool xinput2 =
        xinput && XIQueryVersion(display, &xi_major, &xi_minor) == Success && xi_major >= 2;
    offered = xtest && xinput2;
  });
  return status && offered;
}

// On X11 the hotkeys and key strokes need XInput2 and XTest; a Wayland
// session reaches keys through its compositor instead.
bool session_offers_input() {
  return session_kind() == SessionKind::kWayland || x_server_offers_input_extensions();
}

bool accessibility_bus_answers() {
  auto client = atspi::Client::shared();
  if (!client) return false;
  atspi::Deadline deadline(kBusBudget);
  return (*client)->child_count(atspi::desktop_root(), deadline).has_value();
}

// Asks the session to turn accessibility on (org.a11y.Status.IsEnabled),
// which starts the accessibility bus and makes toolkits expose their widgets.
void enable_accessibility_bus() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    logging::warn(kLog, "cannot reach the session bus to enable accessibility: {}", error->message);
    g_error_free(error);
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kBusBudget.count()), nullptr, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    logging::warn(kLog, "cannot enable accessibility: {}", error->message);
    g_error_free(error);
  }
  g_object_unref(session);
}

PermissionStatus status(PermissionKind kind, bool authorized) {
  return {kind, authorized ? PermissionState::kAuthorized : PermissionState::kDenied, false};
}

class DesktopPermissions : public Permissions {
 public:
  PermissionStatus check_microphone() override {
    SoundServer server;
    return status(PermissionKind::kMicrophone, server.connect() && server.capture_sources() > 0);
  }

  PermissionStatus request_microphone() override {
    logging::debug(kLog, "request_microphone_permission invoked");
    SoundServer server;
    bool opened = server.connect() && server.open_capture_stream();
    logging::debug(kLog, "request_microphone_permission resolved_state={}",
                   opened ? "Authorized" : "Denied");
    return status(PermissionKind::kMicrophone, opened);
  }

  PermissionStatus check_accessibility() override {
    return status(PermissionKind::kAccessibility,
                  session_offers_input() && accessibility_bus_answers());
  }

  PermissionStatus request_accessibility() override {
    logging::debug(kLog, "request_accessibility_permission invoked");
    if (!session_offers_input()) return status(PermissionKind::kAccessibility, false);
    if (!accessibility_bus_answers()) enable_accessibility_bus();
    bool trusted = accessibility_bus_answers();
    logging::debug(kLog, "request_accessibility_permission final_trusted={}", trusted);
    return status(PermissionKind::kAccessibility, trusted);
  }
};

}  // namespace

std::shared_ptr<Permissions> create_permissions() {
  return std::make_shared<DesktopPermissions>();
}

}  // namespace lorvo::platform
