/*
 * Stores and reads API keys in the `api_keys` table and turns a stored key into the view shown
 * outside. Rows come back through fetch_api_keys, which hands each one to row_to_api_key, while
 * insert_api_key takes its values from api_key_params. Nothing is decrypted on that path: the key
 * stays as salt, hash and ciphertext until to_view opens it. The column names in the SELECT, the
 * reads by name and the numbered parameters have to change together when a column is added.
 */
#include "db/api_key_queries.h"

#include "db/query_results.h"
#include "db/row_read.h"
#include "utils/key_protection.h"
#include "utils/logging.h"

namespace lorvo::db::api_key_queries {

DbResult<domain::api_key::ApiKey> row_to_api_key(const Row& row) {
  domain::api_key::ApiKey k;
  // Braced elements are evaluated in order, so every column is read before first_failure sees the
  // results.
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
  // The position decides the column: the fifth value is bound to ?5, which is salt. Swapping two
  // text fields would still bind without an error and store them in the wrong columns.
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
  auto revealed = system::crypto::open_api_key(key.salt, key.key_ciphertext, key.key_hash);
  if (!revealed) {
    logging::error("desktop_lib::commands", "Failed to reveal API key {}: {}", key.id,
                   revealed.error().to_string());
    // The entry stays in the list, so a key that no longer opens can still be seen and deleted by
    // its id.
    return domain::api_key::view_of(key, std::nullopt);
  }
  return domain::api_key::view_of(key, std::move(revealed->key));
}

DbResult<std::vector<domain::api_key::ApiKey>> fetch_api_keys(Pool& pool) {
  auto rows = pool.fetch_all(
      "SELECT id, name, provider, created_at, salt, key_hash, key_ciphertext, key_suffix, transcription_model, "
      "post_processing_model, openrouter_config, base_url, azure_region, include_v1_path FROM api_keys "
      "ORDER BY created_at DESC");
  if (!rows) return fail(std::move(rows).error());
  return map_rows(*rows, row_to_api_key);
}

DbStatus insert_api_key(Pool& pool, const domain::api_key::ApiKey& key) {
  return status_of(pool.execute(
      "INSERT INTO api_keys (id, name, provider, created_at, salt, key_hash, key_ciphertext, key_suffix, "
      "transcription_model, post_processing_model, openrouter_config, base_url, azure_region, include_v1_path) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      api_key_params(key)));
}

DbStatus update_api_key(Pool& pool, const ApiKeyChanges& c) {
  // Absent optionals are bound as NULL, which the CASE reads as "keep". With only name given, ?2
  // holds text, ?3 to ?12 are NULL and just the name changes; an empty string is not NULL and is
  // stored. Replacing the key itself needs salt, key_hash and key_ciphertext together, since
  // to_view opens them as a set.
  return status_of(pool.execute(
      "UPDATE api_keys SET name = CASE WHEN ?2 IS NOT NULL THEN ?2 ELSE name END, "
      "salt = CASE WHEN ?3 IS NOT NULL THEN ?3 ELSE salt END, "
      "key_hash = CASE WHEN ?4 IS NOT NULL THEN ?4 ELSE key_hash END, "
      "key_ciphertext = CASE WHEN ?5 IS NOT NULL THEN ?5 ELSE key_ciphertext END, "
      "key_suffix = CASE WHEN ?6 IS NOT NULL THEN ?6 ELSE key_suffix END, "
      "transcription_model = CASE WHEN ?7 IS NOT NULL THEN ?7 ELSE transcription_model END, "
      "post_processing_model = CASE WHEN ?8 IS NOT NULL THEN ?8 ELSE post_processing_model END, "
      "openrouter_config = CASE WHEN ?9 IS NOT NULL THEN ?9 ELSE openrouter_config END, "
      "base_url = CASE WHEN ?10 IS NOT NULL THEN ?10 ELSE base_url END, "
      "azure_region = CASE WHEN ?11 IS NOT NULL THEN ?11 ELSE azure_region END, "
      "include_v1_path = CASE WHEN ?12 IS NOT NULL THEN ?12 ELSE include_v1_path END WHERE id = ?1",
      {c.id, c.name, c.salt, c.key_hash, c.key_ciphertext, c.key_suffix, c.transcription_model,
       c.post_processing_model, c.openrouter_config, c.base_url, c.azure_region, c.include_v1_path}));
}

DbStatus delete_api_key(Pool& pool, std::string_view id) {
  // An id that matches no row is no error in SQL, so deleting twice succeeds.
  return status_of(pool.execute("DELETE FROM api_keys WHERE id = ?1", {id}));
}

}  // namespace lorvo::db::api_key_queries
