/*
 * Connects to the compositor, binds the globals it offers and then hands the connection to one
 * thread that alternates between its events and queued tasks. The connecting thread does the first
 * round trip itself, before the loop starts. After that, other threads add to the task queue under
 * its mutex and wake the loop through an eventfd. Stopping, whether by the destructor or a
 * connection error, sets a flag under the same mutex and drops the tasks still queued.
 */
#include "platform/linux/wayland_client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/linux/wayland_toplevels.h"
#include "utils/logging.h"
#include "wayland/ext-foreign-toplevel-list-v1-client-protocol.h"
#include "wayland/virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland/wlr-data-control-unstable-v1-client-protocol.h"
#include "wayland/wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lorvo::platform::wayland {
namespace {

constexpr const char* kLog = "desktop_lib::platform::wayland";
// These versions are upper limits: a compositor offering seat version 7 is bound at 5, one
// offering 3 at 3.
constexpr uint32_t kSeatVersion = 5;
constexpr uint32_t kDataControlVersion = 2;
constexpr uint32_t kToplevelManagerVersion = 3;

}  // namespace

// A friend of Client, so that the C callbacks can fill its private globals.
struct RegistryListener {
  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    auto* client = static_cast<Client*>(data);
    auto& globals = client->globals_;
    auto bind = [&](const wl_interface* type, uint32_t wanted) {
      return wl_registry_bind(registry, name, type, std::min(version, wanted));
    };
    // The first seat is the user's; virtual seats come later.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals.seat)
      globals.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, kSeatVersion));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
      globals.virtual_keyboard = static_cast<zwp_virtual_keyboard_manager_v1*>(
          bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
      globals.data_control = static_cast<zwlr_data_control_manager_v1*>(
          bind(&zwlr_data_control_manager_v1_interface, kDataControlVersion));
    else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
             !globals.toplevel_manager) {
      globals.toplevel_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
          bind(&zwlr_foreign_toplevel_manager_v1_interface, kToplevelManagerVersion));
      // Handed over right after the bind, before a later dispatch can deliver the new object's
      // events.
      client->toplevels_->watch(globals.toplevel_manager);
    } else if (std::strcmp(interface, ext_foreign_toplevel_list_v1_interface.name) == 0 &&
               !globals.toplevel_list) {
      globals.toplevel_list = static_cast<ext_foreign_toplevel_list_v1*>(
          bind(&ext_foreign_toplevel_list_v1_interface, 1));
      client->toplevels_->watch(globals.toplevel_list);
    }
  }
  static void global_remove(void*, wl_registry*, uint32_t) {}
};

namespace {
const wl_registry_listener kRegistryListener = {&RegistryListener::global,
                                                &RegistryListener::global_remove};
}  // namespace

Client::Client() : toplevels_(std::make_unique<Toplevels>()) {}

// The round trip dispatches the window events already on their way, so it belongs on the
// connection's thread.
Toplevels& Client::toplevels() {
  wl_display_roundtrip(display_);
  return *toplevels_;
}

// An early return drops the half-made client, and the destructor copes with whichever parts exist.
Result<std::shared_ptr<Client>> Client::connect() {
  std::shared_ptr<Client> client(new Client());
  client->display_ = wl_display_connect(nullptr);
  if (!client->display_)
    return fail(fmt::format("cannot connect to the Wayland display: {}", std::strerror(errno)));
  client->registry_ = wl_display_get_registry(client->display_);
  // Added before the round trip, which delivers the globals to it.
  wl_registry_add_listener(client->registry_, &kRegistryListener, client.get());
  if (wl_display_roundtrip(client->display_) < 0)
    return fail(std::string("the Wayland compositor did not answer"));
  client->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (client->wake_fd_ < 0) return fail(fmt::format("eventfd failed: {}", std::strerror(errno)));
  // Captures a raw pointer, since a shared one would keep the client alive for as long as its own
  // thread runs. The destructor joins the thread before anything it uses goes away.
  client->thread_ = std::thread([raw = client.get()] { raw->run(); });
  return client;
}

Client::~Client() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(tasks_mutex_);
      stopping_ = true;
    }
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  // Closed only after the join, because the loop polls it; the toplevels go before the display
  // their objects belong to.
  if (wake_fd_ >= 0) close(wake_fd_);
  toplevels_.reset();
  if (display_) wl_display_disconnect(display_);
}

void Client::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    // The dropped task takes its promise with it, so a waiting call() fails instead of hanging.
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

void Client::run_tasks() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(tasks_mutex_);
    // Tasks run without the lock, so they may post more; those wait for the next round, for which
    // their own write wakes the loop.
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
}

void Client::run() {
  while (true) {
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    // Sends pending requests before sleeping, or the compositor might never see what it should
    // answer.
    wl_display_flush(display_);
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    // Each successful prepare_read must be matched by a read or a cancel, also when only the
    // eventfd woke the poll.
    if (ready > 0 && (fds[0].revents & POLLIN))
      wl_display_read_events(display_);
    else
      wl_display_cancel_read(display_);
    wl_display_dispatch_pending(display_);
    if (fds[1].revents & POLLIN) {
      // One read resets the counter: three posts leave it at 3 and cause one wake-up. Left unread,
      // it would make each poll return at once.
      uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof count);
    }
    {
      std::lock_guard lock(tasks_mutex_);
      if (stopping_) break;
    }
    if (int error = wl_display_get_error(display_)) {
      logging::error(kLog, "The Wayland connection failed: {}", std::strerror(error));
      std::lock_guard lock(tasks_mutex_);
      // Makes alive() false, so shared_client() connects anew at its next use.
      stopping_ = true;
      tasks_.clear();
      break;
    }
    run_tasks();
    wl_display_flush(display_);
  }
  std::lock_guard lock(tasks_mutex_);
  tasks_.clear();
}

Result<std::shared_ptr<Client>> shared_client() {
  static std::mutex mutex;
  static std::shared_ptr<Client> client;
  // Held while connecting, so threads arriving together share one connection.
  std::lock_guard lock(mutex);
  if (client && client->alive()) return client;
  auto made = Client::connect();
  if (!made) return fail(made.error());
  client = *made;
  return client;
}

}  // namespace lorvo::platform::wayland
