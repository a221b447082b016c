// This program's own connection to the Wayland compositor, apart from
// GTK's: the clipboard (data-control) and the virtual keyboard need globals
// GTK does not bind, and they must keep serving the compositor while no
// window of ours has the focus. One thread owns the connection and
// dispatches its events; every other thread reaches it through call() or
// post(), so no Wayland object is ever touched from two threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "utils/result.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct ext_foreign_toplevel_list_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace lorvo::platform::wayland {

// The globals this program uses, bound when they are offered (null when not).
struct Globals {
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* virtual_keyboard = nullptr;
  zwlr_data_control_manager_v1* data_control = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevel_manager = nullptr;
  ext_foreign_toplevel_list_v1* toplevel_list = nullptr;
};

class Toplevels;

class Client {
 public:
  // Connects to WAYLAND_DISPLAY, binds the globals and starts the thread.
  static Result<std::shared_ptr<Client>> connect();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // On the connection's thread only.
  const Globals& globals() const { return globals_; }
  wl_display* display() const { return display_; }
  // The session's toplevel windows, as current as one round trip makes them.
  Toplevels& toplevels();

  // False once the compositor closed the connection.
  bool alive() {
    std::lock_guard lock(tasks_mutex_);
    return !stopping_;
  }

  // Queues `task` for the connection's thread and returns at once.
  void post(std::function<void()> task);

  // Runs `task` on the connection's thread and waits for its result; from
  // that thread itself it runs at once. Fails when the connection is gone.
  template <class F>
  auto call(F task) -> Result<decltype(task())> {
    using T = decltype(task());
    if (std::this_thread::get_id() == thread_.get_id()) {
      if constexpr (std::is_void_v<T>) {
        task();
        return {};
      } else {
        return task();
      }
    }
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post([promise, task = std::move(task)]() mutable {
      if constexpr (std::is_void_v<T>) {
        task();
        promise->set_value();
      } else {
        promise->set_value(task());
      }
    });
    // A connection that broke drops its queue, which breaks the promise.
    try {
      if constexpr (std::is_void_v<T>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (const std::future_error&) {
      return fail(std::string("the Wayland connection closed"));
    }
  }

 private:
  Client();
  void run();
  void run_tasks();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  Globals globals_;
  std::unique_ptr<Toplevels> toplevels_;
  int wake_fd_ = -1;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;  // under tasks_mutex_
  std::thread thread_;

  friend struct RegistryListener;
};

// The shared connection of the running program, made on first use. Fails
// (and is tried again at the next use) when there is no Wayland display.
Result<std::shared_ptr<Client>> shared_client();

}  // namespace lorvo::platform::wayland
