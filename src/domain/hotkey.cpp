/*
 * Converts hotkeys and compositor bindings to JSON and back. Each type has its own to_json
 * overload and field table, and the names in the two must agree.
 */
#include "domain/hotkey.h"

namespace lorvo::domain::hotkey {

json to_json(const Hotkey& hotkey) {
  json out = json::object();
  out["id"] = hotkey.id;
  out["actionName"] = hotkey.action_name;
  out["keys"] = hotkey.keys;
  return out;
}

// The keys come before the action here, unlike in a Hotkey; the order affects the written text,
// not its meaning.
json to_json(const CompositorBinding& binding) {
  json out = json::object();
  out["keys"] = binding.keys;
  out["actionName"] = binding.action_name;
  return out;
}

}  // namespace lorvo::domain::hotkey

namespace lorvo::commands {
using domain::hotkey::CompositorBinding;
using domain::hotkey::Hotkey;

Result<Hotkey> JsonRead<Hotkey>::read(const json& v) {
  static const std::vector<domain::Field<Hotkey>> fields = {
      domain::field("id", &Hotkey::id),
      domain::field("actionName", &Hotkey::action_name),
      domain::field("keys", &Hotkey::keys),
  };
  return domain::read_record(v, "Hotkey", fields);
}

Result<CompositorBinding> JsonRead<CompositorBinding>::read(const json& v) {
  // No row is marked optional, and there is none for an id, since the binding has no such member.
  static const std::vector<domain::Field<CompositorBinding>> fields = {
      domain::field("keys", &CompositorBinding::keys),
      domain::field("actionName", &CompositorBinding::action_name),
  };
  return domain::read_record(v, "CompositorBinding", fields);
}

}  // namespace lorvo::commands
