/*
 * Wraps one supervisor in a lifecycle lock and keeps the slots that outlive it, so combinations
 * stored here reach whichever child runs next. Starting builds an emitter and hands it to a new
 * supervisor; queries go through that supervisor, and answer empty without one.
 */
#include "system/keyboard/key_listener.h"

#include "utils/logging.h"

namespace lorvo::system::keyboard {
namespace {
constexpr const char* kTarget = "desktop_lib::system::keyboard";
}

KeyListener::~KeyListener() {
  std::lock_guard lock(lifecycle_mutex_);
  if (!supervisor_) return;
  // The application is going away: nothing is emitted into it any more.
  supervisor_->emitter().detach();
  supervisor_->stop();
  supervisor_.reset();
}

Status KeyListener::start(framework::AppHandle& app) {
  std::lock_guard lock(lifecycle_mutex_);
  stop_locked();
  logging::info(kTarget, "Starting keyboard listener");
  auto emitter = std::make_shared<KeyEventEmitter>(app);
  auto supervisor = ListenerSupervisor::start(app, slots_, std::move(emitter), options_);
  if (!supervisor) return fail(std::move(supervisor).error());
  supervisor_ = std::move(*supervisor);
  return {};
}

void KeyListener::stop() {
  std::lock_guard lock(lifecycle_mutex_);
  stop_locked();
}

void KeyListener::stop_locked() {
  if (!supervisor_) return;
  auto supervisor = std::move(supervisor_);
  // stop joins the supervisor thread, so the reset that follows comes after that thread's last
  // event and leaves the set empty.
  supervisor->stop();
  supervisor->emitter().reset();
}

void KeyListener::reset_pressed_keys() {
  std::lock_guard lock(lifecycle_mutex_);
  if (supervisor_) supervisor_->emitter().reset();
}

void KeyListener::sync_combos(Combos combos) {
  {
    // The combinations are stored before sending, so with no child input open they wait for the
    // next spawn. The lock is released first because the write to the child may block.
    std::lock_guard lock(slots_.combo_mutex);
    slots_.combos = combos;
  }
  slots_.send_combos(combos, "Failed to write combos to child stdin: {}");
}

bool KeyListener::running() {
  std::lock_guard lock(lifecycle_mutex_);
  return supervisor_ != nullptr;
}

std::optional<uint16_t> KeyListener::port() {
  std::lock_guard lock(lifecycle_mutex_);
  if (!supervisor_) return std::nullopt;
  return supervisor_->port();
}

std::vector<std::string> KeyListener::held_keys() {
  std::lock_guard lock(lifecycle_mutex_);
  if (!supervisor_) return {};
  return supervisor_->emitter().held();
}

std::shared_ptr<KeyListener> key_listener_of(framework::AppHandle& app) {
  if (auto existing = app.state().get<KeyListener>()) return existing;
  app.state().manage(std::make_shared<KeyListener>());
  return app.state().get<KeyListener>();
}

}  // namespace lorvo::system::keyboard
