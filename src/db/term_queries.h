// Dictionary entries: the row mapping of `terms`.
#pragma once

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

}  // namespace lorvo::db::term_queries
