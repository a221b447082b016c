/*
 * Reads and writes the rows of `tones` through a Pool. Both fetches and the upsert name the same
 * five columns and turn their rows into records with row_to_tone, so a new column has to be added
 * to the SQL texts and to that mapping together. A failed statement or column read ends the call,
 * and its error is handed on to the caller.
 */
#include "db/tone_queries.h"

#include "db/query_results.h"
#include "db/row_read.h"

namespace lorvo::db::tone_queries {

DbResult<domain::tone::Tone> row_to_tone(const Row& row) {
  domain::tone::Tone t;
  auto read = first_failure({read_into(row, "id", t.id), read_into(row, "name", t.name),
                             read_into(row, "prompt_template", t.prompt_template),
                             read_into(row, "created_at", t.created_at),
                             read_into(row, "sort_order", t.sort_order)});
  if (!read) return fail(std::move(read).error());
  return t;
}

DbResult<std::vector<domain::tone::Tone>> fetch_all_tones(Pool& pool) {
  auto rows = pool.fetch_all(
      "SELECT id, name, prompt_template, created_at, sort_order FROM tones ORDER BY sort_order ASC, created_at ASC");
  if (!rows) return fail(std::move(rows).error());
  return map_rows(*rows, row_to_tone);
}

DbResult<std::optional<domain::tone::Tone>> fetch_tone_by_id(Pool& pool, std::string_view id) {
  auto row = pool.fetch_optional(
      "SELECT id, name, prompt_template, created_at, sort_order FROM tones WHERE id = ?1 LIMIT 1", {id});
  if (!row) return fail(std::move(row).error());
  return map_optional_row(*row, row_to_tone);
}

DbResult<domain::tone::Tone> upsert_tone(Pool& pool, const domain::tone::Tone& t) {
  // created_at is missing from the SET list on purpose of the conflict rule: for an existing id,
  // RETURNING gives the stored created_at, which may differ from the one in `t`.
  auto row = pool.fetch_one(
      "INSERT INTO tones ( id, name, prompt_template, created_at, sort_order ) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, prompt_template = excluded.prompt_template, "
      "sort_order = excluded.sort_order RETURNING id, name, prompt_template, created_at, sort_order",
      {t.id, t.name, t.prompt_template, t.created_at, t.sort_order});
  if (!row) return fail(std::move(row).error());
  return row_to_tone(*row);
}

DbStatus delete_tone(Pool& pool, std::string_view id) {
  return status_of(pool.execute("DELETE FROM tones WHERE id = ?1", {id}));
}

}  // namespace lorvo::db::tone_queries
