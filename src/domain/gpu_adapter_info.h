// One graphics adapter as the enumerator child reports it and `list_gpus`
// replies it. The child writes a compact JSON array of these on one line; the
// parent reads it back with the same field rules.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace lorvo::domain {

enum class GpuDeviceType { kOther, kIntegratedGpu, kDiscreteGpu, kVirtualGpu, kCpu };
enum class GpuBackend { kEmpty, kVulkan, kMetal, kDx12, kGl, kBrowserWebGpu };

struct GpuAdapterInfo {
  std::string name;
  uint32_t vendor = 0;  // PCI vendor id
  uint32_t device = 0;  // PCI device id
  GpuDeviceType device_type = GpuDeviceType::kOther;
  GpuBackend backend = GpuBackend::kEmpty;
};

std::string_view device_type_name(GpuDeviceType type);  // "IntegratedGpu", ...
std::string_view backend_name(GpuBackend backend);      // "Vulkan", ...

nlohmann::ordered_json to_json(const GpuAdapterInfo& info);
nlohmann::ordered_json to_json(const std::vector<GpuAdapterInfo>& list);

// Reads a JSON array of adapters; every object needs all five keys (others
// are ignored). Errors name the offending element and field.
Result<std::vector<GpuAdapterInfo>> gpu_adapters_from_json(const nlohmann::json& value);

}  // namespace lorvo::domain
