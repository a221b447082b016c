// Application targets: the row mapping of `app_targets`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.h"
#include "db/row.h"
#include "domain/app_target.h"

namespace lorvo::db::app_target_queries {

DbResult<domain::app_target::AppTarget> row_to_app_target(const Row& row);

// Newest created_at text first.
DbResult<std::vector<domain::app_target::AppTarget>> fetch_app_targets(Pool& pool);
// None when no row has the id; a row whose created_at is NULL gives an empty
// optional inside.
DbResult<std::optional<std::optional<std::string>>> fetch_app_target_created_at(Pool& pool, std::string_view id);
// A new id is inserted; an existing one takes the new name and settings
// (absent ones become NULL) and keeps its created_at.
DbStatus upsert_app_target(Pool& pool, const domain::app_target::AppTarget& target);
// "no rows returned ..." when no row has the id.
DbResult<domain::app_target::AppTarget> fetch_app_target_by_id(Pool& pool, std::string_view id);
DbStatus delete_app_target(Pool& pool, std::string_view id);

}  // namespace lorvo::db::app_target_queries
