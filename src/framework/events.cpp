/*
 * Decides which event names a page may emit, builds the JSON text an event travels as, and keeps
 * the record of which window listens for what. The name check for pages joins the two tests before
 * it: form first, then whether the name is reserved. The registry maps a window label to event
 * names and each name to listener ids, with every method holding its mutex throughout.
 */
#include "framework/events.h"

#include "utils/json_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace lorvo::framework::events {
namespace {

// Events whose meaning is "the native side observed this": a page that could
// send them would forge held keys, agent requests, sign-in results or
// recordings.
constexpr std::array<std::string_view, 14> kNativeOnly = {
    "overlay_phase",
    "recording_level",
    "audio_chunk",
    "keys_held",
    "hotkey_action",
    "hotkey_portal_shortcuts",
    "pill_expanded",
    "agent_api_request",
    "remote_final_text_received",
    "tray-install-update",
    "lorvo:google-auth",
    "lorvo:enterprise-oidc-auth",
    "enterprise_target_changed",
    "log://log",
};

// The framework's own plugin events (HTTP body chunks, child-process output).
constexpr std::string_view kPluginEventPrefix = "plugin:";

}  // namespace

// The length limit counts bytes: 256 pass, 257 fail. A '#' fails too, which keeps the feed's own
// "#fed" and "#reply" apart from event names.
bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

bool is_native_only(std::string_view name) {
  // substr clamps to the name's length, so the shorter "plugin" compares unequal while "plugin:x"
  // matches.
  if (name.substr(0, kPluginEventPrefix.size()) == kPluginEventPrefix) return true;
  return std::find(kNativeOnly.begin(), kNativeOnly.end(), name) != kNativeOnly.end();
}

Status check_page_event(std::string_view name) {
  if (!is_valid_name(name))
    return fail(fmt::format(
        "invalid event name `{}`: only letters, digits, '-', '/', ':' and '_' are allowed", name));
  if (is_native_only(name))
    return fail(fmt::format("event `{}` can only be emitted by the application", name));
  return {};
}

std::string event_frame(std::string_view name, const nlohmann::ordered_json& payload) {
  std::string frame = "[";
  // Written as a JSON string, so a quote in the name cannot break the array: name `a` with a null
  // payload gives ["a",null].
  frame += utils::write_json(nlohmann::ordered_json(name));
  frame += ',';
  frame += utils::write_json(payload);
  frame += ']';
  return frame;
}

void ListenerRegistry::listen(const std::string& label, const std::string& event, uint64_t id) {
  std::lock_guard lock(mutex_);
  by_label_[label][event].insert(id);
}

void ListenerRegistry::unlisten(const std::string& label, const std::string& event, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto window = by_label_.find(label);
  if (window == by_label_.end()) return;
  auto it = window->second.find(event);
  if (it == window->second.end()) return;
  it->second.erase(id);
  // An event's entry must go with its last id, because listens() and anyone_listens() test for the
  // entry and never look at the ids.
  if (it->second.empty()) window->second.erase(it);
}

void ListenerRegistry::clear(const std::string& label) {
  std::lock_guard lock(mutex_);
  // A later unlisten() for an id dropped here finds no entry and returns quietly.
  by_label_.erase(label);
}

bool ListenerRegistry::listens(const std::string& label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto window = by_label_.find(label);
  if (window == by_label_.end()) return false;
  return window->second.find(event) != window->second.end();
}

bool ListenerRegistry::anyone_listens(std::string_view event) const {
  std::lock_guard lock(mutex_);
  for (const auto& [label, events] : by_label_)
    if (events.find(event) != events.end()) return true;
  return false;
}

}  // namespace lorvo::framework::events
