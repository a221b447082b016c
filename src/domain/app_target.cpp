/*
 * Builds the JSON object for one application's settings; the optional values go through
 * put_or_null so the set of keys stays fixed.
 */
#include "domain/app_target.h"

namespace lorvo::domain::app_target {

json to_json(const AppTarget& target) {
  json out = json::object();
  out["id"] = target.id;
  out["name"] = target.name;
  out["createdAt"] = target.created_at;
  put_or_null(out, "toneId", target.tone_id);
  put_or_null(out, "iconPath", target.icon_path);
  put_or_null(out, "pasteKeybind", target.paste_keybind);
  return out;
}

}  // namespace lorvo::domain::app_target
