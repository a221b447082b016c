// The "hotkey" action the single instance exports on the session bus next
// to its activation: a parameter of two strings, the action and the edge
// ("press" or "release"). `lorvo --action` in another process activates it;
// the running instance checks both words and emits "hotkey_action" to its
// pages, which turn it into the action's held-key change.
#pragma once

typedef struct _GtkApplication GtkApplication;

namespace lorvo::framework {

class AppHandle;

inline constexpr const char* kHotkeyActionName = "hotkey";
inline constexpr const char* kHotkeyActionType = "(ss)";

// Main thread, before the application registers on the bus.
void export_hotkey_action(GtkApplication* gtk_app, AppHandle& app);

}  // namespace lorvo::framework
