#include "platform/keyboard_listener_core.h"

#include <vector>

namespace lorvo::platform::keyboard {

ListenerCore::ListenerCore(Sink sink, Diagnostics diagnostics, bool debug)
    : sink_(std::move(sink)), diagnostics_(std::move(diagnostics)), debug_(debug) {}

// The key of the event being handled is left alone: the key state already
// shows a key that is being released as up, and sweeping it would report its
// release twice and let a swallowed release through.
Status ListenerCore::sweep_stale_keys(const std::string& current, const KeyIsDown& is_down) {
  std::vector<std::string> stale;
  for (const auto& [name, code] : held_codes_)
    if (name != current && !is_down(code & 0xFFFF)) stale.push_back(name);
  for (const auto& name : stale) {
    state_.pressed.erase(name);
    state_.swallowed.erase(name);
    held_codes_.erase(name);
    if (debug_) diagnostics_("[keys] Sweeping stale key: " + name);
    auto sent = sink_({WireEventKind::kRelease, name, std::nullopt, 0});
    if (!sent) return sent;
  }
  if (!stale.empty() && state_.pressed.empty()) state_.active = false;
  return {};
}

Result<KeyVerdict> ListenerCore::on_key(const HookKeyEvent& event, const KeyIsDown& is_down) {
  if (!held_codes_.empty()) {
    auto swept = sweep_stale_keys(event.name, is_down);
    if (!swept) return fail(std::move(swept).error());
  }
  auto sent = sink_({event.is_press ? WireEventKind::kPress : WireEventKind::kRelease, event.name,
                     event.raw_code, event.scan_code});
  if (!sent) return fail(std::move(sent).error());

  if (event.is_press)
    held_codes_[event.name] = event.scan_code;
  else
    held_codes_.erase(event.name);

  KeyVerdict verdict;
  verdict.swallow = update_grab_hotkey_state(state_, event.name, event.is_press, combos_);
  verdict.holding_swallowed = !state_.swallowed.empty();
  return verdict;
}

}  // namespace lorvo::platform::keyboard
