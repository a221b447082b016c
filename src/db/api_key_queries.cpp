#include "db/api_key_queries.h"

#include "db/row_read.h"
#include "system/key_protection.h"
#include "system/logging.h"

namespace lorvo::db::api_key_queries {

DbResult<domain::api_key::ApiKey> row_to_api_key(const Row& row) {
  domain::api_key::ApiKey k;
  auto read = first_failure(
      {read_into(row, "id", k.id), read_into(row, "name", k.name),
       read_into(row, "provider", k.provider), read_into(row, "created_at", k.created_at),
       read_into(row, "salt", k.salt), read_into(row, "key_hash", k.key_hash),
       read_into(row, "key_ciphertext", k.key_ciphertext),
       read_into(row, "key_suffix", k.key_suffix),
       read_into(row, "transcription_model", k.transcription_model),
       read_into(row, "post_processing_model", k.post_processing_model),
       read_into(row, "openrouter_config", k.openrouter_config),
       read_into(row, "base_url", k.base_url), read_into(row, "azure_region", k.azure_region),
       read_into(row, "include_v1_path", k.include_v1_path)});
  if (!read) return fail(std::move(read).error());
  return k;
}

Params api_key_params(const domain::api_key::ApiKey& k) {
  return {k.id,
          k.name,
          k.provider,
          k.created_at,
          k.salt,
          k.key_hash,
          k.key_ciphertext,
          k.key_suffix,
          k.transcription_model,
          k.post_processing_model,
          k.openrouter_config,
          k.base_url,
          k.azure_region,
          k.include_v1_path};
}

domain::api_key::ApiKeyView to_view(const domain::api_key::ApiKey& key) {
  auto revealed = system::crypto::reveal_api_key(key.salt, key.key_ciphertext);
  if (!revealed) {
    logging::error("desktop_lib::commands", "Failed to reveal API key {}: {}", key.id,
                   revealed.error().to_string());
    return domain::api_key::view_of(key, std::nullopt);
  }
  return domain::api_key::view_of(key, std::move(*revealed));
}

}  // namespace lorvo::db::api_key_queries
