// Hotkey bindings: the key list's stored form (compact JSON array text) and
// the row mapping of `hotkeys`. Unlike a transcription's warnings, a key list
// that does not read back is an error: a binding with lost keys would
// silently stop working.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/pool.h"
#include "db/row.h"
#include "domain/hotkey.h"

namespace lorvo::db::hotkey_queries {

// ["MetaLeft","Space"]; a failure is the decode error.
DbResult<std::string> serialize_keys(const std::vector<std::string>& keys);
// "error occurred while decoding: ..." for text that is not a JSON array of strings.
DbResult<std::vector<std::string>> deserialize_keys(const std::string& text);

// keys (decoded), then id and action_name.
DbResult<domain::hotkey::Hotkey> row_to_hotkey(const Row& row);

// Ordered by action_name, then id (byte order); the first row whose keys do
// not read back fails the whole list.
DbResult<std::vector<domain::hotkey::Hotkey>> fetch_hotkeys(Pool& pool);
// Inserts a new id or replaces the action and keys of an existing one.
DbStatus upsert_hotkey(Pool& pool, const domain::hotkey::Hotkey& hotkey);
DbStatus delete_hotkey(Pool& pool, std::string_view id);

}  // namespace lorvo::db::hotkey_queries
