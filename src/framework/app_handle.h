// What the rest of the native side sees of the running application: events to
// the pages, managed state, the runtime and the main thread. The GTK
// implementation is framework::Application; tests use a fake.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/runtime.h"
#include "framework/state_registry.h"
#include "platform/window.h"

namespace lorvo::framework {

// A descriptor watched on the main thread; dropping it ends the watch.
class ReadableWatch {
 public:
  virtual ~ReadableWatch() = default;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window's page.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Sends an event to the page of the window with that label (ignored when
  // there is none).
  virtual void emit_to(std::string_view label, std::string_view event,
                       const nlohmann::ordered_json& payload) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Control of the window with that label, or null when there is none.
  virtual std::shared_ptr<platform::Window> window(std::string_view) const { return nullptr; }

  virtual app::StateRegistry& state() = 0;
  virtual app::Runtime& runtime() = 0;

  // Queues `task` on the GTK main thread and returns at once.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Runs `task` on the main thread and waits for it (inline when called there).
  virtual void run_on_main_and_wait(std::function<void()> task) = 0;
  // Calls `on_readable` on the main thread, ahead of drawing and command
  // replies, whenever `fd` has data or has ended, until it answers false or
  // the watch is dropped. Dropping it (from any thread but inside
  // `on_readable`) waits for a call in progress.
  virtual std::unique_ptr<ReadableWatch> watch_readable_on_main(
      int fd, std::function<bool()> on_readable) = 0;

  // While held, the pages keep a question to the event channel waiting
  // through quiets (see EventChannel::keep_asking), so the next event
  // reaches them without a wake-up: held while a recording runs, whose key
  // release must land at once. Any thread; holds count.
  virtual void keep_pages_asking(bool) {}

  // Leaves the event loop; the exit hooks run, then the process ends.
  virtual void request_exit(int status) = 0;
};

}  // namespace lorvo::framework
