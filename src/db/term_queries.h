// Dictionary entries: the row mapping of `terms`.
#pragma once

#include <string_view>
#include <vector>

#include "db/pool.h"
#include "db/row.h"
#include "db/value.h"
#include "domain/term.h"

namespace lorvo::db::term_queries {

// id, created_at, created_by_user_id, source_value, destination_value,
// is_replacement and is_deleted by name; a flag is true when not zero.
DbResult<domain::term::Term> row_to_term(const Row& row);

// id, created_at, created_by_user_id, source_value, destination_value,
// is_replacement, is_deleted (flags as 1 and 0).
Params term_params(const domain::term::Term& term);

// The entries not soft-deleted, newest created_at first.
DbResult<std::vector<domain::term::Term>> fetch_terms(Pool& pool);
DbStatus insert_term(Pool& pool, const domain::term::Term& term);
// Writes source, destination and both flags; created_at and the creator stay.
DbStatus update_term(Pool& pool, const domain::term::Term& term);
// The soft delete: the row stays, flagged.
DbStatus delete_term(Pool& pool, std::string_view id);

}  // namespace lorvo::db::term_queries
