// Painting the pill's level bars with cairo, over whatever the window drew
// beneath them (its page).
#pragma once

#include "domain/level_bars.h"

typedef struct _cairo cairo_t;

namespace lorvo::platform::linux {

// The bars, cut to the picture's clip but for its covers, each at its
// alpha times the picture's opacity, in logical pixels of `cr`.
void paint_level_bars(cairo_t* cr, const overlay::LevelBarsPicture& picture);

}  // namespace lorvo::platform::linux
