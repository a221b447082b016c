/*
 * Moves provider key data between its C++ records and JSON. On the way out, view_of copies a
 * stored key into a view and to_json writes that view under camelCase names; on the way in, the
 * two readers hand a table of JSON names and member pointers to read_record. The functions here
 * keep no state beyond those constant tables.
 */
#include "domain/api_key.h"

namespace lorvo::domain::api_key {

// Copies field by field, so a field added to both structs stays empty in the view until a line is
// added here. `key_full` is taken by value and moved on, which spares a second copy of the text.
ApiKeyView view_of(const ApiKey& key, std::optional<std::string> key_full) {
  ApiKeyView view;
  view.id = key.id;
  view.name = key.name;
  view.provider = key.provider;
  view.created_at = key.created_at;
  view.key_suffix = key.key_suffix;
  view.key_full = std::move(key_full);
  view.transcription_model = key.transcription_model;
  view.post_processing_model = key.post_processing_model;
  view.openrouter_config = key.openrouter_config;
  view.base_url = key.base_url;
  view.azure_region = key.azure_region;
  view.include_v1_path = key.include_v1_path;
  return view;
}

// Four keys are written unconditionally; the others depend on put_or_omit, so a page has to treat
// a missing key as no value.
json to_json(const ApiKeyView& view) {
  json out = json::object();
  out["id"] = view.id;
  out["name"] = view.name;
  out["provider"] = view.provider;
  out["createdAt"] = view.created_at;
  put_or_omit(out, "keySuffix", view.key_suffix);
  put_or_omit(out, "keyFull", view.key_full);
  put_or_omit(out, "transcriptionModel", view.transcription_model);
  put_or_omit(out, "postProcessingModel", view.post_processing_model);
  put_or_omit(out, "openRouterConfig", view.openrouter_config);
  put_or_omit(out, "baseUrl", view.base_url);
  put_or_omit(out, "azureRegion", view.azure_region);
  put_or_omit(out, "includeV1Path", view.include_v1_path);
  return out;
}

}  // namespace lorvo::domain::api_key

namespace lorvo::commands {
using domain::api_key::ApiKeyCreateRequest;
using domain::api_key::ApiKeyUpdateRequest;
constexpr auto kOpt = domain::Presence::kOptional;

Result<ApiKeyCreateRequest> JsonRead<ApiKeyCreateRequest>::read(const json& v) {
  // Built once, on the first call, and shared by later ones; the language makes that first
  // initialisation thread-safe. The model names and the OpenRouter settings have no row because
  // they belong to the update request alone.
  static const std::vector<domain::Field<ApiKeyCreateRequest>> fields = {
      domain::field("id", &ApiKeyCreateRequest::id),
      domain::field("name", &ApiKeyCreateRequest::name),
      domain::field("provider", &ApiKeyCreateRequest::provider),
      domain::field("key", &ApiKeyCreateRequest::key),
      domain::field("baseUrl", &ApiKeyCreateRequest::base_url, kOpt),
      domain::field("azureRegion", &ApiKeyCreateRequest::azure_region, kOpt),
      domain::field("includeV1Path", &ApiKeyCreateRequest::include_v1_path, kOpt),
  };
  return domain::read_record(v, "ApiKeyCreateRequest", fields);
}

Result<ApiKeyUpdateRequest> JsonRead<ApiKeyUpdateRequest>::read(const json& v) {
  // Only `id` lacks kOpt, since it says which key to change. There is no row for the provider, so
  // this request cannot carry a new one.
  static const std::vector<domain::Field<ApiKeyUpdateRequest>> fields = {
      domain::field("id", &ApiKeyUpdateRequest::id),
      domain::field("name", &ApiKeyUpdateRequest::name, kOpt),
      domain::field("key", &ApiKeyUpdateRequest::key, kOpt),
      domain::field("transcriptionModel", &ApiKeyUpdateRequest::transcription_model, kOpt),
      domain::field("postProcessingModel", &ApiKeyUpdateRequest::post_processing_model, kOpt),
      domain::field("openRouterConfig", &ApiKeyUpdateRequest::openrouter_config, kOpt),
      domain::field("baseUrl", &ApiKeyUpdateRequest::base_url, kOpt),
      domain::field("azureRegion", &ApiKeyUpdateRequest::azure_region, kOpt),
      domain::field("includeV1Path", &ApiKeyUpdateRequest::include_v1_path, kOpt),
  };
  return domain::read_record(v, "ApiKeyUpdateRequest", fields);
}

}  // namespace lorvo::commands
