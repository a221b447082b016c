// The graphics-adapter enumerator child mode: the same executable started
// with LORVO_GPU_ENUMERATOR=1 prints the machine's GPUs as one JSON line on
// standard output and exits. main calls this and never builds the
// application in that mode.
#pragma once

#include "utils/result.h"

namespace lorvo::system::gpu {

// Prints the adapter list; an error text when it cannot be produced.
Status run_gpu_enumerator_process();

}  // namespace lorvo::system::gpu
