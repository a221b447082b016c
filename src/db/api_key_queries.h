// API keys: the row mapping of `api_keys` and the stored-to-outward view,
// which reveals each key for the web interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.h"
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

// Every stored key, newest created_at first.
DbResult<std::vector<domain::api_key::ApiKey>> fetch_api_keys(Pool& pool);
DbStatus insert_api_key(Pool& pool, const domain::api_key::ApiKey& key);

// The values of an update: each column takes its value when one is given
// and keeps the stored one otherwise, so no column is ever set back to NULL.
struct ApiKeyChanges {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> salt;
  std::optional<std::string> key_hash;
  std::optional<std::string> key_ciphertext;
  std::optional<std::string> key_suffix;
  std::optional<std::string> transcription_model;
  std::optional<std::string> post_processing_model;
  std::optional<std::string> openrouter_config;
  std::optional<std::string> base_url;
  std::optional<std::string> azure_region;
  std::optional<bool> include_v1_path;
};
DbStatus update_api_key(Pool& pool, const ApiKeyChanges& changes);
DbStatus delete_api_key(Pool& pool, std::string_view id);

}  // namespace lorvo::db::api_key_queries
