// An outside provider's API key: the stored row (protected values, never sent
// out), the view the web interface sees (with the revealed key in `keyFull`,
// which it needs for its own provider calls; absent optional fields left
// out), and the two requests that create and change a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/record_reader.h"

namespace lorvo::domain::api_key {

struct ApiKey {
  std::string id{};
  std::string name{};
  std::string provider{};
  int64_t created_at = 0;  // ms
  std::string salt{};      // protected values (utils/key_protection.h)
  std::string key_hash{};
  std::string key_ciphertext{};
  std::optional<std::string> key_suffix{};
  std::optional<std::string> transcription_model{};
  std::optional<std::string> post_processing_model{};
  std::optional<std::string> openrouter_config{};  // JSON text, opaque here
  std::optional<std::string> base_url{};
  std::optional<std::string> azure_region{};
  std::optional<bool> include_v1_path{};
  bool operator==(const ApiKey&) const = default;
};

struct ApiKeyView {
  std::string id{};
  std::string name{};
  std::string provider{};
  int64_t created_at = 0;
  std::optional<std::string> key_suffix{};
  std::optional<std::string> key_full{};
  std::optional<std::string> transcription_model{};
  std::optional<std::string> post_processing_model{};
  std::optional<std::string> openrouter_config{};
  std::optional<std::string> base_url{};
  std::optional<std::string> azure_region{};
  std::optional<bool> include_v1_path{};
  bool operator==(const ApiKeyView&) const = default;
};

struct ApiKeyCreateRequest {
  std::string id{};
  std::string name{};
  std::string provider{};
  std::string key{};  // the plain key
  std::optional<std::string> base_url{};
  std::optional<std::string> azure_region{};
  std::optional<bool> include_v1_path{};
};

// An absent field leaves the stored value as it is.
struct ApiKeyUpdateRequest {
  std::string id{};
  std::optional<std::string> name{};
  std::optional<std::string> key{};
  std::optional<std::string> transcription_model{};
  std::optional<std::string> post_processing_model{};
  std::optional<std::string> openrouter_config{};
  std::optional<std::string> base_url{};
  std::optional<std::string> azure_region{};
  std::optional<bool> include_v1_path{};
};

// The view of a stored key with `key_full` as given (none when it could not
// be revealed); salt, digest and ciphertext are dropped.
ApiKeyView view_of(const ApiKey& key, std::optional<std::string> key_full);

json to_json(const ApiKeyView& view);

}  // namespace lorvo::domain::api_key

namespace lorvo::commands {
template <>
struct JsonRead<domain::api_key::ApiKeyCreateRequest> {
  static Result<domain::api_key::ApiKeyCreateRequest> read(const json& v);
};
template <>
struct JsonRead<domain::api_key::ApiKeyUpdateRequest> {
  static Result<domain::api_key::ApiKeyUpdateRequest> read(const json& v);
};
}  // namespace lorvo::commands
