// The "hotkey" action the single instance exports on the session bus next
// to its activation: a parameter of two strings and a number, the action,
// the edge ("press" or "release") and the edge's stamp on the monotonic
// clock, taken when the command that sends it started. `lorvo --action` in
// another process activates it; the running instance checks both words,
// drops an edge stamped before the last one it applied for that action
// (the compositor's processes for a quick tap can arrive release first),
// and emits "hotkey_action" to its pages, which turn it into the action's
// held-key change.
#pragma once

typedef struct _GtkApplication GtkApplication;

namespace lorvo::framework {

class AppHandle;

inline constexpr const char* kHotkeyActionName = "hotkey";
inline constexpr const char* kHotkeyActionType = "(sst)";

// Main thread, before the application registers on the bus.
void export_hotkey_action(GtkApplication* gtk_app, AppHandle& app);

}  // namespace lorvo::framework
