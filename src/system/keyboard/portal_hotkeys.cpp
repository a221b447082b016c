/*
 * Turns compositor bindings into requests for the desktop's shortcuts, and the desktop's answers
 * into application events. sync builds the requests and binds them only when they changed. The
 * other way, the two handlers set up in the constructor emit key edges and the bound list, whose
 * JSON has the same form as what bound_json returns. portal_hotkeys_of creates the object once and
 * keeps it in the managed state.
 */
#include "system/keyboard/portal_hotkeys.h"

#include <algorithm>

#include <fmt/format.h>

#include "domain/hotkey_action.h"
#include "utils/logging.h"

namespace lorvo::system::keyboard {
namespace {

constexpr const char* kTarget = "desktop_lib::system::keyboard::portal";
constexpr std::string_view kLanguagePrefix = "additional-language:";

// What the desktop shows the user next to the keys of each shortcut.
std::string description_of(const std::string& action) {
  if (action == "dictate") return "Dictate: hold to talk, or tap to start and stop";
  if (action == "agent-dictate") return "Talk to the assistant";
  if (action == "switch-writing-style") return "Switch the writing style";
  if (action == "cancel-transcription") return "Cancel the dictation";
  if (action == "open-chat") return "Open the assistant chat";
  // Position 0 makes rfind test the start of the name only; "additional-language:de" gives
  // "Dictate in de".
  if (action.rfind(kLanguagePrefix, 0) == 0)
    return fmt::format("Dictate in {}", action.substr(kLanguagePrefix.size()));
  return action;
}

}  // namespace

std::vector<platform::ShortcutRequest> shortcut_requests(
    const std::vector<domain::hotkey::CompositorBinding>& bindings) {
  std::vector<platform::ShortcutRequest> out;
  for (const auto& binding : bindings) {
    if (binding.keys.empty() || !domain::keyboard::is_hotkey_action_name(binding.action_name))
      continue;
    // Bindings without keys were skipped above, so an action whose first binding is empty still
    // gets the combo of a later one.
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const auto& r) { return r.id == binding.action_name; });
    if (seen) continue;
    out.push_back({binding.action_name, description_of(binding.action_name),
                   platform::shortcut_trigger(binding.keys).value_or("")});
  }
  return out;
}

nlohmann::ordered_json portal_shortcuts_json(const std::vector<platform::BoundShortcut>& bound,
                                             const std::optional<std::string>& error) {
  nlohmann::ordered_json shortcuts = nlohmann::ordered_json::array();
  for (const auto& shortcut : bound)
    shortcuts.push_back({{"action", shortcut.id}, {"trigger", shortcut.trigger}});
  nlohmann::ordered_json out;
  out["shortcuts"] = std::move(shortcuts);
  // The key stays in the object as null when there is no error.
  out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
  return out;
}

PortalHotkeys::PortalHotkeys(framework::AppHandle& app, Factory make) : app_(app) {
  platform::GlobalShortcuts::Handlers handlers;
  handlers.edge = [this](const std::string& id, bool pressed) {
    if (!domain::keyboard::is_hotkey_action_name(id)) {
      logging::warn(kTarget, "Ignored the desktop shortcut `{}`: no such action", id);
      return;
    }
    domain::keyboard::HotkeyActionEdge edge{id, pressed ? domain::keyboard::HotkeyEdge::kPress
                                                        : domain::keyboard::HotkeyEdge::kRelease};
    app_.emit(domain::keyboard::kHotkeyActionEvent, edge.to_json());
  };
  handlers.bound = [this](const std::vector<platform::BoundShortcut>&) {
    app_.emit(kPortalShortcutsEvent, bound_json());
  };
  shortcuts_ = make ? make(std::move(handlers))
                    : platform::create_portal_global_shortcuts(std::move(handlers));
}

PortalHotkeys::~PortalHotkeys() {
  // Its thread ends here, so no handler runs into a leaving application.
  shortcuts_.reset();
}

bool PortalHotkeys::available() {
  return shortcuts_->available();
}

Status PortalHotkeys::sync(const std::vector<domain::hotkey::CompositorBinding>& bindings) {
  auto requests = shortcut_requests(bindings);
  // Held across bind, so two calls cannot interleave and last_ matches the latest successful bind.
  std::lock_guard lock(mutex_);
  // Requests are compared, not bindings, so a change that leaves the requests equal, such as
  // another second combo for an action, binds nothing again.
  if (last_ && *last_ == requests) return {};
  auto bound = shortcuts_->bind(requests);
  if (!bound) return bound;
  // Reached only after a successful bind; bindings that failed are tried again at the next call.
  last_ = std::move(requests);
  return {};
}

nlohmann::ordered_json PortalHotkeys::bound_json() {
  return portal_shortcuts_json(shortcuts_->bound(), shortcuts_->bind_error());
}

std::shared_ptr<PortalHotkeys> portal_hotkeys_of(framework::AppHandle& app) {
  static std::mutex creating;
  // Makes the lookup and the creation one step; two first callers would otherwise each build an
  // object.
  std::lock_guard lock(creating);
  if (auto existing = app.state().get<PortalHotkeys>()) return existing;
  app.state().manage(std::make_shared<PortalHotkeys>(app));
  return app.state().get<PortalHotkeys>();
}

}  // namespace lorvo::system::keyboard
