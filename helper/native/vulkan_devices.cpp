// Lists the machine's Vulkan adapters for the GPU transcription helper, as one
// JSON array on standard output, in the Vulkan loader's order (the order the
// engine's device numbers follow). Asking the drivers runs in this small
// process so that a faulty driver cannot take the helper down with it.
#include <iostream>

#include "domain/gpu_adapter_info.h"
#include "system/gpu/gpu_enumerator.h"

int main() {
  using namespace lorvo;
  auto adapters =
      system::gpu::enumerate_gpus_directly(std::cerr, system::gpu::enumerate_vulkan_adapters);
  std::cout << domain::to_json(adapters).dump() << std::endl;
  return 0;
}
