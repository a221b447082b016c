// Hotkey bindings: the key list's stored form (compact JSON array text) and
// the row mapping of `hotkeys`. Unlike a transcription's warnings, a key list
// that does not read back is an error: a binding with lost keys would
// silently stop working.
#pragma once

#include <string>
#include <vector>

#include "db/row.h"
#include "domain/hotkey.h"

namespace lorvo::db::hotkey_queries {

// ["MetaLeft","Space"]; a failure is the decode error.
DbResult<std::string> serialize_keys(const std::vector<std::string>& keys);
// "error occurred while decoding: ..." for text that is not a JSON array of strings.
DbResult<std::vector<std::string>> deserialize_keys(const std::string& text);

// keys (decoded), then id and action_name.
DbResult<domain::hotkey::Hotkey> row_to_hotkey(const Row& row);

}  // namespace lorvo::db::hotkey_queries
