#include "db/term_queries.h"

#include "db/row_read.h"

namespace lorvo::db::term_queries {

DbResult<domain::term::Term> row_to_term(const Row& row) {
  domain::term::Term t;
  auto read = first_failure({read_into(row, "id", t.id), read_into(row, "created_at", t.created_at),
                             read_into(row, "created_by_user_id", t.created_by_user_id),
                             read_into(row, "source_value", t.source_value),
                             read_into(row, "destination_value", t.destination_value),
                             read_into(row, "is_replacement", t.is_replacement),
                             read_into(row, "is_deleted", t.is_deleted)});
  if (!read) return fail(std::move(read).error());
  return t;
}

Params term_params(const domain::term::Term& t) {
  return {t.id,           t.created_at,        t.created_by_user_id,
          t.source_value, t.destination_value, t.is_replacement,
          t.is_deleted};
}

}  // namespace lorvo::db::term_queries
