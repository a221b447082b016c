#include "framework/readable_watch.h"

#include <glib-unix.h>
#include <glib.h>

#include <mutex>

#include "framework/runtime.h"

namespace lorvo::framework {
namespace {

// Shared by the watch and its source: the main loop may be about to call
// the source while another thread drops the watch, so what the call needs
// lives until the source itself is finalized.
struct WatchState {
  std::mutex mutex;  // held for the whole of each call
  bool live = true;
  std::function<bool()> on_readable;
};

gboolean on_fd(gint, GIOCondition, gpointer data) {
  auto& state = **static_cast<std::shared_ptr<WatchState>*>(data);
  std::lock_guard lock(state.mutex);
  if (!state.live) return G_SOURCE_REMOVE;
  bool more = false;
  app::run_guarded([&] { more = state.on_readable(); });
  if (!more) state.live = false;
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void free_state(gpointer data) {
  delete static_cast<std::shared_ptr<WatchState>*>(data);
}

class MainLoopWatch final : public ReadableWatch {
 public:
  MainLoopWatch(int fd, std::function<bool()> on_readable)
      : state_(std::make_shared<WatchState>()),
        source_(
            g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR))) {
    state_->on_readable = std::move(on_readable);
    g_source_set_priority(source_, G_PRIORITY_HIGH);
    g_source_set_callback(source_, G_SOURCE_FUNC(on_fd), new std::shared_ptr<WatchState>(state_),
                          &free_state);
    g_source_attach(source_, nullptr);
  }

  ~MainLoopWatch() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->live = false;
    }
    g_source_destroy(source_);
    g_source_unref(source_);
  }

 private:
  std::shared_ptr<WatchState> state_;
  GSource* source_;
};

}  // namespace

std::unique_ptr<ReadableWatch> watch_readable_on_main(int fd, std::function<bool()> on_readable) {
  return std::make_unique<MainLoopWatch>(fd, std::move(on_readable));
}

}  // namespace lorvo::framework
