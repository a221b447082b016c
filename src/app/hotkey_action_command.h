// `lorvo --action <action> press|release`: the command a compositor key
// binding runs where the desktop offers no global shortcuts to
// applications. It starts nothing: it asks the running instance, over the
// single-instance name on the session bus, to activate its exported "hotkey"
// action with the two words and the moment the command started, and ends.
// Push-to-talk needs both edges, so a binding runs it on the key's press and
// again on its release; the moments let the instance put a press and a
// release that overtook each other back in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/hotkey_action.h"
#include "utils/result.h"

namespace lorvo::app::hotkey_action {

inline constexpr const char* kActionFlag = "--action";

// Nothing when the arguments (program first) hold no --action; else the
// edge, or an error when the two words after it are missing or wrong.
std::optional<Result<domain::keyboard::HotkeyActionEdge>> request_from_args(
    const std::vector<std::string>& args);

// Activates the running instance's "hotkey" action with the edge and its
// stamp (domain/hotkey_edge_order.h); fails with advice when no instance
// owns `application_id` on the session bus.
Status send(const std::string& application_id, const domain::keyboard::HotkeyActionEdge& edge,
            uint64_t stamp);

// The whole command: parse, send, report. Nothing when there is no --action.
// `started` is the monotonic stamp of the process's start.
std::optional<Status> run_from_args(const std::vector<std::string>& args, uint64_t started);

}  // namespace lorvo::app::hotkey_action
