/*
 * Keeps the set of held keys under one lock and sends copies of it to the application under
 * another. A key event flows through apply, which edits the set, copies it and passes the copy to
 * emit; after detach, emit returns without sending.
 */
#include "system/keyboard/key_event_emitter.h"

#include "domain/keys_held_payload.h"
#include "utils/logging.h"

namespace lorvo::system::keyboard {
namespace {
constexpr const char* kTarget = "desktop_lib::system::keyboard";
}

void KeyEventEmitter::apply(platform::keyboard::WireEventKind kind, const std::string& name) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(held_mutex_);
    // A repeated press finds the name already in the set and a stray release finds nothing to
    // erase, so press, press, release of one key emits twice, not three times.
    bool changed = kind == platform::keyboard::WireEventKind::kPress ? held_.insert(name).second
                                                                     : held_.erase(name) > 0;
    if (!changed) return;
    keys.assign(held_.begin(), held_.end());
  }
  emit(keys);
}

void KeyEventEmitter::reset() {
  {
    std::lock_guard lock(held_mutex_);
    held_.clear();
  }
  emit({});
}

void KeyEventEmitter::emit(const std::vector<std::string>& keys) {
  std::lock_guard lock(emit_mutex_);
  if (app_ == nullptr) return;
  try {
    app_->emit(kKeysHeldEvent, domain::keyboard::KeysHeldPayload{keys}.to_json());
  } catch (const std::exception& e) {
    logging::error(kTarget, "Failed to emit keys-held event: {}", e.what());
  }
}

void KeyEventEmitter::detach() {
  std::lock_guard lock(emit_mutex_);
  app_ = nullptr;
}

std::vector<std::string> KeyEventEmitter::held() const {
  std::lock_guard lock(held_mutex_);
  return {held_.begin(), held_.end()};
}

}  // namespace lorvo::system::keyboard
