// A stand-in for the running application in tests that call commands without
// windows: it records emitted events, owns a real runtime and state registry,
// runs main-thread work inline and watches a descriptor on a thread of the
// watch's own.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_handle.h"
#include "framework/dispatcher.h"

namespace lorvo::testing {

// Calls its callback on its own thread while the descriptor is readable,
// until the callback answers false or the watch is dropped.
class ThreadWatch final : public framework::ReadableWatch {
 public:
  ThreadWatch(int fd, std::function<bool()> on_readable)
      : stop_(::eventfd(0, EFD_CLOEXEC)), thread_([this, fd, on_readable = std::move(on_readable)] {
          while (true) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (fds[0].revents != 0 && !on_readable()) return;
          }
        }) {}
  ~ThreadWatch() override {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
  }

 private:
  int stop_;
  std::thread thread_;
};

struct EmittedEvent {
  std::string target;  // empty for emit() to every window
  std::string event;
  nlohmann::ordered_json payload;
  std::thread::id thread = std::this_thread::get_id();  // the emitting thread
};

class FakeApp : public framework::AppHandle {
 public:
  ~FakeApp() override { runtime_.shutdown(); }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    record({"", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::ordered_json& payload) override {
    record({std::string(label), std::string(event), payload});
  }
  bool has_window(std::string_view label) const override {
    for (const auto& w : windows)
      if (w == label) return true;
    return false;
  }
  app::StateRegistry& state() override { return state_; }
  app::Runtime& runtime() override { return runtime_; }
  void post_to_main(std::function<void()> task) override { task(); }
  void run_on_main_and_wait(std::function<void()> task) override { task(); }
  std::unique_ptr<framework::ReadableWatch> watch_readable_on_main(
      int fd, std::function<bool()> on_readable) override {
    return std::make_unique<ThreadWatch>(fd, [this, on_readable = std::move(on_readable)] {
      {
        std::lock_guard lock(mutex_);
        watch_threads_.insert(std::this_thread::get_id());
      }
      return on_readable();
    });
  }
  // Whether `thread` is one a watch called its callback on.
  bool is_watch_thread(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    return watch_threads_.count(thread) > 0;
  }
  void request_exit(int status) override { exit_status = status; }

  // Events seen so far.
  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits up to `ms` for an event of that name; returns it when it came.
  std::optional<EmittedEvent> wait_for_event(const std::string& name, int ms = 5000) {
    std::unique_lock lock(mutex_);
    std::optional<EmittedEvent> found;
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (const auto& e : events_)
        if (e.event == name) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }

  std::vector<std::string> windows;  // labels has_window() answers true for
  std::optional<int> exit_status;

 private:
  void record(EmittedEvent e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }

  // As in the application: the runtime stops first, then the managed state
  // goes while the runtime object and the event record are still there.
  app::Runtime runtime_{2};
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::set<std::thread::id> watch_threads_;
  app::StateRegistry state_;
};

// Calls a command through the dispatcher and waits for its completion.
// A name outside the table gives "Command {} not found", as the framework does.
inline Result<nlohmann::ordered_json> call_command(const commands::CommandTable& table,
                                                   framework::AppHandle& app, commands::Call call) {
  auto promise = std::make_shared<std::promise<Result<nlohmann::ordered_json>>>();
  auto future = promise->get_future();
  std::string name = call.name;
  bool handled = commands::dispatch(
      table, std::move(call), app,
      [promise](Result<nlohmann::ordered_json> r) { promise->set_value(std::move(r)); });
  if (!handled) return fail("Command " + name + " not found");
  return future.get();
}

inline Result<nlohmann::ordered_json> call_command(
    const commands::CommandTable& table, framework::AppHandle& app, std::string name,
    nlohmann::ordered_json payload = nlohmann::ordered_json::object()) {
  commands::Call call;
  call.name = std::move(name);
  call.payload = std::move(payload);
  call.window_label = "main";
  return call_command(table, app, std::move(call));
}

}  // namespace lorvo::testing
