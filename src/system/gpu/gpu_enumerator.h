// The machine's graphics adapters. Asking the drivers is risky (a faulty one
// can crash or hang the asking process), so the application never does it in
// its own process: it runs its own executable again in the enumerator child
// mode, reads the one JSON line the child prints, and treats every failure,
// crash or hang of the child as an empty list.
//
// The child lists the adapters through a Vulkan instance. A crash inside the
// driver during the enumeration (a fatal signal or an exception) is caught,
// reported on standard error, and gives an empty list.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "domain/gpu_adapter_info.h"

namespace lorvo::system::gpu {

inline constexpr auto kEnumeratorTimeout = std::chrono::seconds(10);

// Parent side: runs the enumerator child and returns its list; empty on any
// failure (logged, target "desktop_lib::system::gpu"). Blocks until the child
// ended or was killed at the time-out.
std::vector<domain::GpuAdapterInfo> list_available_gpus();
std::vector<domain::GpuAdapterInfo> list_available_gpus(const std::filesystem::path& executable,
                                                        std::chrono::milliseconds timeout);

// The executable run as the child: this executable.
std::filesystem::path enumerator_executable();

// Child side.
// "AMD", "NVIDIA", "ARM", "Microsoft", "Qualcomm", "Intel" or "Unknown".
std::string_view vendor_name(uint32_t vendor_id);
// "[gpu] Found: NAME (Vendor: V [0x8086], Device: 0x0A2B, Type: Cpu, Backend: Vulkan)"
std::string found_line(const domain::GpuAdapterInfo& info);
// Lists the adapters of a Vulkan instance; empty when there is no loader or
// no device.
std::vector<domain::GpuAdapterInfo> enumerate_vulkan_adapters();

// Runs `enumerate` with the crash guard and the progress lines on `err`.
std::vector<domain::GpuAdapterInfo> enumerate_gpus_directly(
    std::ostream& err, const std::function<std::vector<domain::GpuAdapterInfo>()>& enumerate);

}  // namespace lorvo::system::gpu
