// Events between the native side and the pages. Native code emits to every
// window or to one label; a page subscribes with the event plugin, which
// records per window which names it listens to, so an event reaches only the
// pages that asked for it. Some names only the native side may send: a page
// that tries gets a refusal.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace lorvo::framework::events {

// Checks a page's name for an event it wants to send: letters, digits and
// "-", "/", ":", "_" only, and not one of the native-only names.
Status check_page_event(std::string_view name);

// Letters, digits and "-", "/", ":", "_"; 1 to 256 bytes.
bool is_valid_name(std::string_view name);

bool is_native_only(std::string_view name);

// One event as the pages' event channel carries it: the JSON text of
// [name, payload].
std::string event_frame(std::string_view name, const nlohmann::ordered_json& payload);

// Which events each page listens to, by listener id. Cleared when a page
// loads anew. Thread-safe.
class ListenerRegistry {
 public:
  void listen(const std::string& label, const std::string& event, uint64_t id);
  void unlisten(const std::string& label, const std::string& event, uint64_t id);
  void clear(const std::string& label);
  bool listens(const std::string& label, std::string_view event) const;
  // Whether any page listens to `event`.
  bool anyone_listens(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::set<uint64_t>, std::less<>>> by_label_;
};

}  // namespace lorvo::framework::events
