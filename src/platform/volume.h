// The system output volume: the default output device's volume as a share of
// full scale (0..1), in whole percent as desktop mixers show it.
#pragma once

#include "utils/result.h"

namespace lorvo::platform::volume {

// The loudest channel's volume, rounded to a whole percent.
Result<double> get_system_volume();
// Sets the volume, keeping the balance between channels; `volume` is clamped
// by the caller and rounded to a whole percent here.
Status set_system_volume(double volume);

}  // namespace lorvo::platform::volume
