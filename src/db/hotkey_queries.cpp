/*
 * Stores and reads hotkeys, whose list of keys is kept as JSON text in a single column. A write
 * goes through serialize_keys before the SQL runs, and a read passes through row_to_hotkey, which
 * hands the text to deserialize_keys. The two must stay inverse to each other, or rows already
 * stored can no longer be read.
 */
#include "db/hotkey_queries.h"

#include "db/query_results.h"
#include "db/row_read.h"
#include "utils/json_bounds.h"

namespace lorvo::db::hotkey_queries {

DbResult<std::string> serialize_keys(const std::vector<std::string>& keys) {
  try {
    // A list of Ctrl and A becomes the text ["Ctrl","A"]. The JSON code reports trouble by
    // throwing, and the catch turns that into the Error result this layer uses.
    return commands::json(keys).dump();
  } catch (const std::exception& e) {
    return fail(Error::decode(e.what()));
  }
}

DbResult<std::vector<std::string>> deserialize_keys(const std::string& text) {
  // Runs on the raw text, so input beyond the bounds never reaches the parser.
  if (auto fault = utils::json_bounds::fault(text)) return fail(Error::decode(*fault));
  commands::json parsed;
  try {
    parsed = commands::json::parse(text);
  } catch (const std::exception& e) {
    return fail(Error::decode(e.what()));
  }
  // Text can be valid JSON and still not be a list of strings, so the shape is checked separately
  // from the parse.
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

DbResult<std::vector<domain::hotkey::Hotkey>> fetch_hotkeys(Pool& pool) {
  // The id settles the order between hotkeys with the same action_name, which keeps the list
  // stable from one call to the next.
  auto rows = pool.fetch_all("SELECT id, action_name, keys FROM hotkeys ORDER BY action_name ASC, id ASC");
  if (!rows) return fail(std::move(rows).error());
  return map_rows(*rows, row_to_hotkey);
}

DbStatus upsert_hotkey(Pool& pool, const domain::hotkey::Hotkey& hotkey) {
  // Serializing comes first, so keys that cannot be encoded leave the table untouched.
  auto keys = serialize_keys(hotkey.keys);
  if (!keys) return fail(std::move(keys).error());
  return status_of(pool.execute(
      "INSERT INTO hotkeys (id, action_name, keys) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET "
      "action_name = excluded.action_name, keys = excluded.keys",
      {hotkey.id, hotkey.action_name, *keys}));
}

DbStatus delete_hotkey(Pool& pool, std::string_view id) {
  // An id that matches no row deletes nothing and still counts as success.
  return status_of(pool.execute("DELETE FROM hotkeys WHERE id = ?1", {id}));
}

}  // namespace lorvo::db::hotkey_queries
