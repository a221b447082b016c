// The graphics-adapter enumerator child mode, entered by the process entry when
// LORVO_GPU_ENUMERATOR is exactly "1": progress lines on standard error, one
// compact JSON array of the adapters on standard output.
#pragma once

#include "utils/result.h"

namespace lorvo::system::gpu {

// Success, or "Failed to serialize GPU list: {}".
Status run_gpu_enumerator_process();

}  // namespace lorvo::system::gpu
