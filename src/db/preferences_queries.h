// User preferences: the row mapping of `user_preferences`, with the fallback
// of every column (a damaged value turns into its default, never an error),
// the additional languages joined with "::", and the gateway token sealed at
// rest (a value stored before sealing existed reads as the token itself).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/row.h"
#include "db/value.h"
#include "domain/preferences.h"

namespace lorvo::db::preferences_queries {

// NULL gives none, the empty text an empty list, any other text its pieces
// between "::" (nothing trimmed, empty pieces kept).
std::optional<std::vector<std::string>> deserialize_additional_languages(
    const std::optional<std::string>& text);
std::optional<std::string> serialize_additional_languages(
    const std::optional<std::vector<std::string>>& languages);

DbResult<domain::preferences::UserPreferences> row_to_preferences(const Row& row);

// ?1..?37 of the upsert in record field order; the token sealed.
Params preferences_params(const domain::preferences::UserPreferences& p);

}  // namespace lorvo::db::preferences_queries
