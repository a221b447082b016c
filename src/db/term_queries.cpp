/*
 * Reads and writes dictionary entries, with removal done by setting a flag that the listing
 * filters on. Rows are mapped strictly: a column that cannot be decoded fails its row, and with it
 * the whole listing. The writing functions drop the change count, so an update or delete that
 * matches no row still reports success.
 */
#include "db/term_queries.h"

#include "db/query_results.h"
#include "db/row_read.h"

namespace lorvo::db::term_queries {

DbResult<domain::term::Term> row_to_term(const Row& row) {
  domain::term::Term t;
  // The braced list runs all seven reads from left to right, even after one fails; the earliest
  // failure is then reported and the partly filled record is dropped.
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

DbResult<std::vector<domain::term::Term>> fetch_terms(Pool& pool) {
  auto rows = pool.fetch_all(
      "SELECT id, created_at, created_by_user_id, source_value, destination_value, is_replacement, is_deleted "
      "FROM terms WHERE is_deleted = 0 ORDER BY created_at DESC");
  if (!rows) return fail(std::move(rows).error());
  return map_rows(*rows, row_to_term);
}

DbStatus insert_term(Pool& pool, const domain::term::Term& t) {
  return status_of(pool.execute(
      "INSERT INTO terms (id, created_at, created_by_user_id, source_value, destination_value, is_replacement, "
      "is_deleted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      term_params(t)));
}

// Numbers its own five parameters, so term_params, where ?2 would be created_at, cannot be used
// here. Writing is_deleted as false brings a soft-deleted entry back into the listing.
DbStatus update_term(Pool& pool, const domain::term::Term& t) {
  return status_of(pool.execute(
      "UPDATE terms SET source_value = ?2, destination_value = ?3, is_replacement = ?4, is_deleted = ?5 WHERE id = ?1",
      {t.id, t.source_value, t.destination_value, t.is_replacement, t.is_deleted}));
}

// Repeating the call leaves the row as it is.
DbStatus delete_term(Pool& pool, std::string_view id) {
  return status_of(pool.execute("UPDATE terms SET is_deleted = 1 WHERE id = ?1", {id}));
}

}  // namespace lorvo::db::term_queries
