// This build carries no adapter enumerator: the child mode reports that and
// main ends the process with status 1.
#include "system/gpu_enumerator_entry.h"

namespace lorvo::system::gpu {

Status run_gpu_enumerator_process() {
  return fail("GPU enumerator is not available in this build");
}

}  // namespace lorvo::system::gpu
