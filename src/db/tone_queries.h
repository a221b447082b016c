// Writing styles: the row mapping of `tones`.
#pragma once

#include "db/row.h"
#include "domain/tone.h"

namespace lorvo::db::tone_queries {

// id, name, prompt_template as text, created_at as a 64-bit and sort_order as
// a 32-bit integer.
DbResult<domain::tone::Tone> row_to_tone(const Row& row);

}  // namespace lorvo::db::tone_queries
