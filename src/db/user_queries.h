// The user profile: the row mapping of `user_profiles`. id, name, bio,
// onboarded and the two preferred-* texts must read with their types; every
// other column that cannot takes the record's fallback (0 for counters, true
// for the chime, false for flags, absent for optional values).
#pragma once

#include <optional>

#include "db/pool.h"
#include "db/row.h"
#include "db/value.h"
#include "domain/user.h"

namespace lorvo::db::user_queries {

DbResult<domain::user::User> row_to_user(const Row& row);

// ?1..?21 of the upsert, in record field order.
Params user_params(const domain::user::User& u);

// The first row the table yields (no condition, no order), or none.
DbResult<std::optional<domain::user::User>> fetch_user(Pool& pool);
// Inserts the profile or overwrites all 20 columns after its id; the four
// legacy columns are never touched.
DbStatus upsert_user(Pool& pool, const domain::user::User& u);

}  // namespace lorvo::db::user_queries
