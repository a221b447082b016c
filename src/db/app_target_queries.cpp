/*
 * Reads and writes the `app_targets` table. Both full reads select the same six columns and pass
 * through row_to_app_target, which looks them up by name, so a new column belongs in both SELECT
 * lists, the mapping and the upsert.
 */
#include "db/app_target_queries.h"

#include "db/query_results.h"
#include "db/row_read.h"

namespace lorvo::db::app_target_queries {

DbResult<domain::app_target::AppTarget> row_to_app_target(const Row& row) {
  domain::app_target::AppTarget t;
  auto read = first_failure(
      {read_into(row, "id", t.id), read_into(row, "name", t.name),
       read_into(row, "created_at", t.created_at), read_into(row, "tone_id", t.tone_id),
       read_into(row, "icon_path", t.icon_path), read_into(row, "paste_keybind", t.paste_keybind)});
  if (!read) return fail(std::move(read).error());
  return t;
}

DbResult<std::vector<domain::app_target::AppTarget>> fetch_app_targets(Pool& pool) {
  // SQLite treats NULL as smaller than any text, so rows without created_at come last in this
  // descending order.
  auto rows = pool.fetch_all(
      "SELECT id, name, created_at, tone_id, icon_path, paste_keybind FROM app_targets ORDER BY created_at DESC");
  if (!rows) return fail(std::move(rows).error());
  return map_rows(*rows, row_to_app_target);
}

DbResult<std::optional<std::optional<std::string>>> fetch_app_target_created_at(Pool& pool, std::string_view id) {
  auto row = pool.fetch_optional("SELECT created_at FROM app_targets WHERE id = ?1", {id});
  if (!row) return fail(std::move(row).error());
  // The outer optional is empty: there is no such row.
  if (!*row) return std::optional<std::optional<std::string>>{};
  auto created_at = (*row)->get<std::optional<std::string>>("created_at");
  if (!created_at) return fail(std::move(created_at).error());
  // The explicit outer type keeps "row found, created_at NULL" apart from "no row": the outer
  // optional holds a value and the inner one is empty.
  return std::optional<std::optional<std::string>>(std::move(*created_at));
}

DbStatus upsert_app_target(Pool& pool, const domain::app_target::AppTarget& t) {
  // `excluded` is the row that was to be inserted. created_at is left out of the SET list, so
  // saving a known id with a different ?3 changes the other columns and ignores that value.
  return status_of(pool.execute(
      "INSERT INTO app_targets (id, name, created_at, tone_id, icon_path, paste_keybind) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6) ON CONFLICT(id) DO UPDATE SET name = excluded.name, tone_id = excluded.tone_id, icon_path = "
      "excluded.icon_path, paste_keybind = excluded.paste_keybind",
      {t.id, t.name, t.created_at, t.tone_id, t.icon_path, t.paste_keybind}));
}

DbResult<domain::app_target::AppTarget> fetch_app_target_by_id(Pool& pool, std::string_view id) {
  auto row = pool.fetch_one(
      "SELECT id, name, created_at, tone_id, icon_path, paste_keybind FROM app_targets WHERE id = ?1", {id});
  if (!row) return fail(std::move(row).error());
  return row_to_app_target(*row);
}

DbStatus delete_app_target(Pool& pool, std::string_view id) {
  return status_of(pool.execute("DELETE FROM app_targets WHERE id = ?1", {id}));
}

}  // namespace lorvo::db::app_target_queries
