#include "db/app_target_queries.h"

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

}  // namespace lorvo::db::app_target_queries
