#include "db/hotkey_queries.h"

#include "db/row_read.h"

namespace lorvo::db::hotkey_queries {

DbResult<std::string> serialize_keys(const std::vector<std::string>& keys) {
  try {
    return commands::json(keys).dump();
  } catch (const std::exception& e) {
    return fail(Error::decode(e.what()));
  }
}

DbResult<std::vector<std::string>> deserialize_keys(const std::string& text) {
  commands::json parsed;
  try {
    parsed = commands::json::parse(text);
  } catch (const std::exception& e) {
    return fail(Error::decode(e.what()));
  }
  auto keys = commands::JsonRead<std::vector<std::string>>::read(parsed);
  if (!keys) return fail(Error::decode(keys.error()));
  return std::move(*keys);
}

DbResult<domain::hotkey::Hotkey> row_to_hotkey(const Row& row) {
  domain::hotkey::Hotkey h;
  auto text = row.get<std::string>("keys");
  if (!text) return fail(std::move(text).error());
  auto keys = deserialize_keys(*text);
  if (!keys) return fail(std::move(keys).error());
  h.keys = std::move(*keys);
  auto read =
      first_failure({read_into(row, "id", h.id), read_into(row, "action_name", h.action_name)});
  if (!read) return fail(std::move(read).error());
  return h;
}

}  // namespace lorvo::db::hotkey_queries
