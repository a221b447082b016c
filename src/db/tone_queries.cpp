#include "db/tone_queries.h"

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

}  // namespace lorvo::db::tone_queries
