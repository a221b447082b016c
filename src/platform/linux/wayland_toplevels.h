// The toplevel windows of a Wayland session as the compositor lists them to
// clients that ask: the wlroots foreign-toplevel protocol (title, app id,
// the outputs it is on and its state, "activated" for the window with the
// keyboard focus) and the newer foreign-toplevel list (title and app id,
// no state). Lives on the Wayland connection's thread (wayland_client.h):
// every call, and every event, happens there.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ext_foreign_toplevel_handle_v1;
struct ext_foreign_toplevel_list_v1;
struct wl_output;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace lorvo::platform::wayland {

struct ToplevelWindow {
  std::string app_id;
  std::string title;
  bool activated = false;
  std::vector<wl_output*> outputs;
};

class Toplevels {
 public:
  Toplevels() = default;
  ~Toplevels();
  Toplevels(const Toplevels&) = delete;
  Toplevels& operator=(const Toplevels&) = delete;

  void watch(zwlr_foreign_toplevel_manager_v1* manager);
  void watch(ext_foreign_toplevel_list_v1* list);

  // Whether the compositor tells which window is activated.
  bool knows_activation() const { return manager_ != nullptr; }
  // The window with the keyboard focus, when the compositor tells.
  std::optional<ToplevelWindow> activated() const;
  // Every window the compositor listed, from either protocol.
  std::vector<ToplevelWindow> windows() const;

  // Event handling, for the protocol listeners.
  struct Entry {
    ToplevelWindow pending;
    ToplevelWindow current;
  };
  std::map<zwlr_foreign_toplevel_handle_v1*, Entry> wlr_windows;
  std::map<ext_foreign_toplevel_handle_v1*, Entry> ext_windows;

 private:
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  ext_foreign_toplevel_list_v1* list_ = nullptr;
};

}  // namespace lorvo::platform::wayland
