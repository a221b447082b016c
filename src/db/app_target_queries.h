// Application targets: the row mapping of `app_targets`.
#pragma once

#include "db/row.h"
#include "domain/app_target.h"

namespace lorvo::db::app_target_queries {

DbResult<domain::app_target::AppTarget> row_to_app_target(const Row& row);

}  // namespace lorvo::db::app_target_queries
