/*
 * Keeps a live list of the compositor's windows from two Wayland protocols. watch() registers
 * listeners on a manager or list; each window it announces gets an entry keyed by its handle and a
 * listener of its own. Events write to the entry's pending half, "done" copies that to the current
 * half, and "closed" drops the entry. The queries read current halves alone, so they never see a
 * half-applied change. Nothing here locks, so queries and event dispatch must not overlap.
 */
#include "platform/linux/wayland_toplevels.h"

#include <wayland-client.h>

#include <algorithm>

#include "wayland/ext-foreign-toplevel-list-v1-client-protocol.h"
#include "wayland/wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lorvo::platform::wayland {
namespace {

// `data` is the `this` that watch() registered, passed on to every handle's listener; the object
// must therefore stay at its address while events can arrive.
Toplevels& of(void* data) {
  return *static_cast<Toplevels*>(data);
}

// The wlroots protocol: changes collect in `pending` and apply at "done".
void wlr_title(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
  of(data).wlr_windows[handle].pending.title = title ? title : "";
}
void wlr_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
  of(data).wlr_windows[handle].pending.app_id = app_id ? app_id : "";
}
void wlr_output_enter(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
  auto& outputs = of(data).wlr_windows[handle].pending.outputs;
  // A repeated enter adds nothing, so an output is listed once at most.
  if (std::find(outputs.begin(), outputs.end(), output) == outputs.end()) outputs.push_back(output);
}
void wlr_output_leave(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_output* output) {
  auto& outputs = of(data).wlr_windows[handle].pending.outputs;
  outputs.erase(std::remove(outputs.begin(), outputs.end(), output), outputs.end());
}
// Each event carries the full set of states, so `activated` is worked out afresh: a set without
// that value clears it, which is how a window loses the focus. The array's size is in bytes; 8
// means two states.
void wlr_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
  bool activated = false;
  const auto* items = static_cast<const uint32_t*>(states->data);
  for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
    activated = activated || items[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
  of(data).wlr_windows[handle].pending.activated = activated;
}
void wlr_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  auto& entry = of(data).wlr_windows[handle];
  // Copied, not moved: the compositor sends only what changed. If a new title comes alone, the app
  // id in `pending` must still be there for the next "done".
  entry.current = entry.pending;
}
void wlr_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  // The entry goes together with its handle; one left behind would be destroyed a second time by
  // the destructor.
  of(data).wlr_windows.erase(handle);
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
}
// Not used, but libwayland aborts when an event arrives for a null listener slot, so the ignored
// events have empty functions too.
void wlr_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

// Filled by position, so the order must be that of the generated struct. The list protocol's order
// differs: closed and done come first there.
const zwlr_foreign_toplevel_handle_v1_listener kWlrHandle = {
    wlr_title, wlr_app_id, wlr_output_enter, wlr_output_leave,
    wlr_state, wlr_done,   wlr_closed,       wlr_parent};

void wlr_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                  zwlr_foreign_toplevel_handle_v1* handle) {
  // Creates the entry before any detail arrives, so the destructor knows the handle from the
  // start. Until its first "done" the window shows up in windows() with empty fields.
  of(data).wlr_windows[handle];
  // Added inside this event, before the handle's own events are dispatched; events dispatched
  // without a listener are lost.
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kWlrHandle, data);
}
void wlr_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}

const zwlr_foreign_toplevel_manager_v1_listener kWlrManager = {wlr_toplevel, wlr_finished};

// The list protocol, the same way.
void ext_closed(void* data, ext_foreign_toplevel_handle_v1* handle) {
  of(data).ext_windows.erase(handle);
  ext_foreign_toplevel_handle_v1_destroy(handle);
}
void ext_done(void* data, ext_foreign_toplevel_handle_v1* handle) {
  auto& entry = of(data).ext_windows[handle];
  entry.current = entry.pending;
}
void ext_title(void* data, ext_foreign_toplevel_handle_v1* handle, const char* title) {
  of(data).ext_windows[handle].pending.title = title ? title : "";
}
void ext_app_id(void* data, ext_foreign_toplevel_handle_v1* handle, const char* app_id) {
  of(data).ext_windows[handle].pending.app_id = app_id ? app_id : "";
}
void ext_identifier(void*, ext_foreign_toplevel_handle_v1*, const char*) {}

const ext_foreign_toplevel_handle_v1_listener kExtHandle = {ext_closed, ext_done, ext_title,
                                                            ext_app_id, ext_identifier};

void ext_toplevel(void* data, ext_foreign_toplevel_list_v1*,
                  ext_foreign_toplevel_handle_v1* handle) {
  of(data).ext_windows[handle];
  ext_foreign_toplevel_handle_v1_add_listener(handle, &kExtHandle, data);
}
void ext_finished(void*, ext_foreign_toplevel_list_v1*) {}

const ext_foreign_toplevel_list_v1_listener kExtList = {ext_toplevel, ext_finished};

}  // namespace

// Handles still open are destroyed here, which needs the connection to be open still; closed ones
// have already left the maps.
Toplevels::~Toplevels() {
  for (auto& [handle, entry] : wlr_windows) zwlr_foreign_toplevel_handle_v1_destroy(handle);
  for (auto& [handle, entry] : ext_windows) ext_foreign_toplevel_handle_v1_destroy(handle);
}

void Toplevels::watch(zwlr_foreign_toplevel_manager_v1* manager) {
  manager_ = manager;
  zwlr_foreign_toplevel_manager_v1_add_listener(manager, &kWlrManager, this);
}

void Toplevels::watch(ext_foreign_toplevel_list_v1* list) {
  list_ = list;
  ext_foreign_toplevel_list_v1_add_listener(list, &kExtList, this);
}

// Looks at wlroots windows alone, since the list protocol reports no activation. None also when no
// window has the focus.
std::optional<ToplevelWindow> Toplevels::activated() const {
  for (const auto& [handle, entry] : wlr_windows)
    if (entry.current.activated) return entry.current;
  return std::nullopt;
}

std::vector<ToplevelWindow> Toplevels::windows() const {
  std::vector<ToplevelWindow> out;
  for (const auto& [handle, entry] : wlr_windows) out.push_back(entry.current);
  // The list protocol fills in only when the wlroots one gave no windows. Joining both would list
  // a window twice where a compositor offers both, and a search for a unique title would then find
  // two.
  if (out.empty())
    for (const auto& [handle, entry] : ext_windows) out.push_back(entry.current);
  return out;
}

}  // namespace lorvo::platform::wayland
