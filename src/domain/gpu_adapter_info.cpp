/*
 * Writes graphics adapters as JSON and reads them back with strict checks. The reader goes from
 * the array to read_one for an element, and from there to read_u32 and variant_index for single
 * fields; the first error stops it and travels up as text. Both directions share the two name
 * tables, so what to_json writes for an enum is what the reader accepts.
 */
#include "domain/gpu_adapter_info.h"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace lorvo::domain {
namespace {

// Indexed by the numeric value of GpuDeviceType, and the reader casts an index back to the enum.
// The order here must follow the enum's declaration, or names and values would shift silently; the
// same holds for kBackends.
constexpr std::array<std::string_view, 5> kDeviceTypes = {"Other", "IntegratedGpu", "DiscreteGpu",
                                                          "VirtualGpu", "Cpu"};
constexpr std::array<std::string_view, 6> kBackends = {"Empty", "Vulkan", "Metal",
                                                       "Dx12",  "Gl",     "BrowserWebGpu"};

// Finds the position of an exact, case-sensitive name; the caller casts it to the enum. Searching
// the table itself keeps the result within the enum's range.
template <size_t N>
Result<size_t> variant_index(const nlohmann::json& v, const std::array<std::string_view, N>& names,
                             std::string_view field) {
  if (!v.is_string()) return fail(fmt::format("field `{}`: expected a string", field));
  auto text = v.get<std::string>();
  for (size_t i = 0; i < N; ++i)
    if (names[i] == text) return i;
  return fail(fmt::format("field `{}`: unknown variant `{}`", field, text));
}

// The parser stores non-negative integers as unsigned, so -1 passes the first test, skips the
// branch and ends as out of range, as does 4294967296. A number such as 5.0 is a float and fails
// the first test.
Result<uint32_t> read_u32(const nlohmann::json& v, std::string_view field) {
  if (!v.is_number_integer()) return fail(fmt::format("field `{}`: expected u32", field));
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(u);
  }
  return fail(fmt::format("field `{}`: value out of range for u32", field));
}

Result<GpuAdapterInfo> read_one(const nlohmann::json& v) {
  if (!v.is_object()) return fail(std::string("expected an object"));
  // Has to come before the lookups below: operator[] on a const object has undefined behaviour
  // when the key is missing.
  for (const char* key : {"name", "vendor", "device", "deviceType", "backend"})
    if (!v.contains(key)) return fail(fmt::format("missing field `{}`", key));
  GpuAdapterInfo info;
  if (!v["name"].is_string()) return fail(std::string("field `name`: expected a string"));
  info.name = v["name"].get<std::string>();
  auto vendor = read_u32(v["vendor"], "vendor");
  if (!vendor) return fail(vendor.error());
  info.vendor = *vendor;
  auto device = read_u32(v["device"], "device");
  if (!device) return fail(device.error());
  info.device = *device;
  auto type = variant_index(v["deviceType"], kDeviceTypes, "deviceType");
  if (!type) return fail(type.error());
  info.device_type = static_cast<GpuDeviceType>(*type);
  auto backend = variant_index(v["backend"], kBackends, "backend");
  if (!backend) return fail(backend.error());
  info.backend = static_cast<GpuBackend>(*backend);
  return info;
}

}  // namespace

std::string_view device_type_name(GpuDeviceType type) {
  return kDeviceTypes[static_cast<size_t>(type)];
}
std::string_view backend_name(GpuBackend backend) {
  return kBackends[static_cast<size_t>(backend)];
}

nlohmann::ordered_json to_json(const GpuAdapterInfo& info) {
  nlohmann::ordered_json j;
  // `j` starts as null and becomes an object at this first assignment; ordered_json then keeps the
  // keys in the order written.
  j["name"] = info.name;
  j["vendor"] = info.vendor;
  j["device"] = info.device;
  j["deviceType"] = device_type_name(info.device_type);
  j["backend"] = backend_name(info.backend);
  return j;
}

nlohmann::ordered_json to_json(const std::vector<GpuAdapterInfo>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& info : list) out.push_back(to_json(info));
  return out;
}

// All or nothing: one bad element discards those already read. The index counts from zero, so a
// text vendor in the second element gives "adapter 1: field `vendor`: expected u32". An empty
// array gives an empty list.
Result<std::vector<GpuAdapterInfo>> gpu_adapters_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return fail(std::string("expected a JSON array of adapters"));
  std::vector<GpuAdapterInfo> out;
  for (size_t i = 0; i < value.size(); ++i) {
    auto one = read_one(value[i]);
    if (!one) return fail(fmt::format("adapter {}: {}", i, one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace lorvo::domain
