// API keys: the row mapping of `api_keys` and the stored-to-outward view,
// which reveals each key for the web interface.
#pragma once

#include "db/row.h"
#include "db/value.h"
#include "domain/api_key.h"

namespace lorvo::db::api_key_queries {

DbResult<domain::api_key::ApiKey> row_to_api_key(const Row& row);

// ?1..?14 of the insert: the fourteen fields in column order.
Params api_key_params(const domain::api_key::ApiKey& key);

// The view with the key revealed. A key that cannot be revealed is listed
// without `keyFull`, and "Failed to reveal API key {id}: {error}" is logged
// (target desktop_lib::commands); this never fails.
domain::api_key::ApiKeyView to_view(const domain::api_key::ApiKey& key);

}  // namespace lorvo::db::api_key_queries
