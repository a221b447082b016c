// The API-key commands. A key is stored only in protected form (salt,
// digest, ciphertext and its last four characters); every reply carries the
// full key, which the web interface needs for its own provider calls. The
// plain key is never logged.
#include <algorithm>

#include "commands/data_frame.h"
#include "commands/registry.h"
#include "commands/text_bounds.h"
#include "db/api_key_queries.h"
#include "domain/api_key.h"
#include "utils/key_protection.h"

namespace lorvo::commands {
namespace {

using domain::api_key::ApiKey;
using domain::api_key::ApiKeyCreateRequest;
using domain::api_key::ApiKeyUpdateRequest;
namespace bounds = text_bounds;

// Returns nothing when every field fits, otherwise the detail for the invalid-argument reply. The
// required fields are passed by address and the optional ones through bounds::present. The names
// are the ones the caller sent, so the message points at the caller's own field.
std::optional<std::string> overlong(const ApiKeyCreateRequest& r) {
  return bounds::first_overlong({{"id", &r.id, bounds::kMaxIdChars},
                                 {"name", &r.name, bounds::kMaxNameChars},
                                 {"provider", &r.provider, bounds::kMaxIdChars},
                                 {"key", &r.key, bounds::kMaxApiKeyChars},
                                 {"baseUrl", bounds::present(r.base_url), bounds::kMaxUrlChars},
                                 {"azureRegion", bounds::present(r.azure_region),
                                  bounds::kMaxRegionChars}});
}

// Only the id is required here; name and key are optional as well, unlike at creation. There is no
// provider among the fields: an update leaves it as it was created.
std::optional<std::string> overlong(const ApiKeyUpdateRequest& r) {
  return bounds::first_overlong(
      {{"id", &r.id, bounds::kMaxIdChars},
       {"name", bounds::present(r.name), bounds::kMaxNameChars},
       {"key", bounds::present(r.key), bounds::kMaxApiKeyChars},
       {"transcriptionModel", bounds::present(r.transcription_model), bounds::kMaxModelIdChars},
       {"postProcessingModel", bounds::present(r.post_processing_model),
        bounds::kMaxModelIdChars},
       {"openRouterConfig", bounds::present(r.openrouter_config), bounds::kMaxConfigChars},
       {"baseUrl", bounds::present(r.base_url), bounds::kMaxUrlChars},
       {"azureRegion", bounds::present(r.azure_region), bounds::kMaxRegionChars}});
}

// Builds each view from the stored row alone, as no plain key is at hand here. An empty table
// gives an empty array, and a failed read fails the whole command rather than returning part of
// the list.
Result<json> api_key_list(Context& ctx) {
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto keys = db::api_key_queries::fetch_api_keys(**pool);
  if (!keys) return fail(keys.error().to_string());
  json out = json::array();
  for (const auto& key : *keys) out.push_back(to_json(db::api_key_queries::to_view(key)));
  return out;
}

Result<json> api_key_create(Context& ctx) {
  auto request = ctx.arg<ApiKeyCreateRequest>("apiKey");
  if (!request) return fail(request.error());
  // Runs before the pool is fetched and the key is protected, so an overlong request costs neither
  // and stores nothing.
  if (auto detail = overlong(*request)) return fail(invalid_args("apiKey", ctx.call().name, *detail));
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  auto protection = system::crypto::protect_api_key(request->key);
  auto now = current_timestamp_millis();
  // The clock is read before the insert, so its failure leaves no row behind.
  if (!now) return fail(now.error());
  ApiKey row;
  row.id = request->id;
  row.name = request->name;
  row.provider = request->provider;
  row.created_at = *now;
  row.salt = protection.salt;
  row.key_hash = protection.key_hash;
  row.key_ciphertext = protection.key_ciphertext;
  row.key_suffix = protection.key_suffix;
  row.base_url = request->base_url;
  row.azure_region = request->azure_region;
  row.include_v1_path = request->include_v1_path;
  if (auto done = db::api_key_queries::insert_api_key(**pool, row); !done)
    return fail(done.error().to_string());
  // The reply reuses the key from the request, so nothing has to be decrypted again.
  return to_json(domain::api_key::view_of(row, request->key));
}

// A key still protected under the built-in phrase is protected anew under
// the current secret by its next write.
std::optional<std::string> stored_key_to_reseal(db::Pool& pool, const std::string& id) {
  // Gives back the plain key only if the row exists, opens under its stored salt and digest, and
  // is marked for resealing. Every other outcome, a failed read included, gives nothing, which the
  // update takes as "leave the protection alone". A key that cannot be opened therefore does not
  // stop its row from being renamed.
  auto keys = db::api_key_queries::fetch_api_keys(pool);
  if (!keys) return std::nullopt;
  for (const auto& k : *keys) {
    if (k.id != id) continue;
    auto opened = system::crypto::open_api_key(k.salt, k.key_ciphertext, k.key_hash);
    if (opened && opened->needs_reseal) return std::move(opened->key);
  }
  return std::nullopt;
}

// Writes the changes, then reads the row back for the reply. The protection fields are filled in
// two cases: the request brings a new key, or the stored one is due for resealing.
Result<json> api_key_update(Context& ctx) {
  auto request = ctx.arg<ApiKeyUpdateRequest>("request");
  if (!request) return fail(request.error());
  if (auto detail = overlong(*request)) return fail(invalid_args("request", ctx.call().name, *detail));
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  db::api_key_queries::ApiKeyChanges changes;
  changes.id = request->id;
  changes.name = request->name;
  // An empty key counts as none sent: a request with key "" and a new name changes the name and
  // keeps the stored key.
  bool new_key = request->key && !request->key->empty();
  std::optional<std::string> reseal =
      new_key ? request->key : stored_key_to_reseal(**pool, request->id);
  if (reseal) {
    // Salt, digest, ciphertext and suffix come from one call and must be written together; opening
    // the key needs the salt and digest that belong to its ciphertext.
    auto protection = system::crypto::protect_api_key(*reseal);
    changes.salt = protection.salt;
    changes.key_hash = protection.key_hash;
    changes.key_ciphertext = protection.key_ciphertext;
    changes.key_suffix = protection.key_suffix;
  }
  changes.transcription_model = request->transcription_model;
  changes.post_processing_model = request->post_processing_model;
  changes.openrouter_config = request->openrouter_config;
  changes.base_url = request->base_url;
  changes.azure_region = request->azure_region;
  changes.include_v1_path = request->include_v1_path;
  if (auto done = db::api_key_queries::update_api_key(**pool, changes); !done)
    return fail(done.error().to_string());

  // The request lacks fields the reply needs, such as the provider and creation time, so the row
  // is read again. The write is already done by now: an error from here on does not mean that the
  // changes were dropped.
  auto keys = db::api_key_queries::fetch_api_keys(**pool);
  if (!keys) return fail(keys.error().to_string());
  auto stored = std::find_if(keys->begin(), keys->end(),
                             [&](const ApiKey& k) { return k.id == request->id; });
  // Reached when no row has this id, for example because a delete ran between the write and this
  // read.
  if (stored == keys->end()) return fail("API key not found after update");
  // With a new key the plain text is at hand; otherwise, even after a reseal, the view is made
  // from the stored row.
  if (new_key) return to_json(domain::api_key::view_of(*stored, *request->key));
  return to_json(db::api_key_queries::to_view(*stored));
}

// Takes a bare id instead of a request object and replies with null, so the caller has to refresh
// its own list.
Result<json> api_key_delete(Context& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto pool = database_pool(ctx);
  if (!pool) return fail(pool.error());
  if (auto done = db::api_key_queries::delete_api_key(**pool, *id); !done)
    return fail(done.error().to_string());
  return json(nullptr);
}

}  // namespace

// All four use the database, and creating or updating may also run the key protection, so they are
// registered as async. The strings are the names callers use; renaming one breaks its callers.
void register_api_key_commands(CommandTable& table) {
  table.add_async("api_key_list", api_key_list);
  table.add_async("api_key_create", api_key_create);
  table.add_async("api_key_update", api_key_update);
  table.add_async("api_key_delete", api_key_delete);
}

}  // namespace lorvo::commands
