// The held-key set of a running keyboard listener and the "keys_held" event
// that reports it to every page. The main loop applies the child's events
// (the supervisor thread those that came with its token); the supervisor and
// the commands reset it. Events go out after the set's lock is
// released, so a slow page never holds up the key stream's bookkeeping.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "platform/keyboard_event.h"

namespace lorvo::system::keyboard {

inline constexpr const char* kKeysHeldEvent = "keys_held";

class KeyEventEmitter {
 public:
  explicit KeyEventEmitter(framework::AppHandle& app) : app_(&app) {}

  // A press adds the key, a release removes it; "keys_held" goes out only
  // when the set changed.
  void apply(platform::keyboard::WireEventKind kind, const std::string& name);
  // Empties the set and always emits an empty "keys_held".
  void reset();
  // Emits "keys_held" with these keys.
  void emit(const std::vector<std::string>& keys);
  // Emits nothing from now on: the application is going away.
  void detach();

  std::vector<std::string> held() const;

 private:
  mutable std::mutex held_mutex_;
  std::set<std::string> held_;  // std::string orders bytes as unsigned char
  std::mutex emit_mutex_;       // an emission in flight finishes before detach returns
  framework::AppHandle* app_;
};

}  // namespace lorvo::system::keyboard
