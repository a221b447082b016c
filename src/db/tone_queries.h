// Writing styles: the row mapping of `tones`.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "db/pool.h"
#include "db/row.h"
#include "domain/tone.h"

namespace lorvo::db::tone_queries {

// id, name, prompt_template as text, created_at as a 64-bit and sort_order as
// a 32-bit integer.
DbResult<domain::tone::Tone> row_to_tone(const Row& row);

// Ordered by sort_order, then created_at, both ascending.
DbResult<std::vector<domain::tone::Tone>> fetch_all_tones(Pool& pool);
DbResult<std::optional<domain::tone::Tone>> fetch_tone_by_id(Pool& pool, std::string_view id);
// One statement: a new id is inserted with all five values; an existing one
// takes the new name, template and sort order and keeps its created_at.
// Returns the style as it now stands, so two saves of one new id at once
// both succeed.
DbResult<domain::tone::Tone> upsert_tone(Pool& pool, const domain::tone::Tone& tone);
DbStatus delete_tone(Pool& pool, std::string_view id);

}  // namespace lorvo::db::tone_queries
