/*
 * Checks the listing of graphics adapters, both directly in this process and through a child
 * process whose printed JSON the parent parses. The direct tests hand in an enumeration function
 * and a stream, which lets them cause faults and read the messages. The child tests choose a
 * behaviour through an environment variable and read the outcome from the captured log. In both
 * ways a failure ends in an empty list and not in an exception, so the message is what tells a
 * failure from a machine without adapters. Two tests need a software Vulkan device to be
 * installed.
 */
#include "system/gpu/gpu_enumerator.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <stdexcept>

#include "fakes/log_capture.h"

using lorvo::domain::GpuAdapterInfo;
using lorvo::domain::GpuBackend;
using lorvo::domain::GpuDeviceType;
using lorvo::fakes::LogCapture;
using namespace lorvo::system::gpu;
using namespace std::chrono_literals;

namespace {

GpuAdapterInfo adapter(std::string name, uint32_t vendor, uint32_t device, GpuDeviceType type) {
  return {std::move(name), vendor, device, type, GpuBackend::kVulkan};
}

// The variable is set before the call so that the child inherits it, and removed afterwards so
// that later tests do not see it. It belongs to the whole process, so two calls must not overlap.
// The 10 second default leaves room for a real enumeration.
std::vector<GpuAdapterInfo> run_child(const char* behaviour,
                                      std::chrono::milliseconds timeout = 10000ms) {
  setenv("FAKE_GPU_CHILD", behaviour, 1);
  auto list = list_available_gpus(LORVO_FAKE_GPU_ENUMERATOR, timeout);
  unsetenv("FAKE_GPU_CHILD");
  return list;
}

// All three conditions must hold for the same adapter. The name is searched for a part, because
// the driver may add more text around it.
bool has_software_device(const std::vector<GpuAdapterInfo>& list) {
  for (const auto& a : list)
    if (a.device_type == GpuDeviceType::kCpu && a.backend == GpuBackend::kVulkan &&
        a.name.find("llvmpipe") != std::string::npos)
      return true;
  return false;
}

}  // namespace

// Ids are padded to four hex digits but never cut: 0x1A prints as 0x001A, while 0x10005 keeps its
// five digits. A vendor without a known name prints as Unknown beside its number.
TEST(GpuEnumerator, diagnostic_lines_name_the_vendor_and_pad_the_ids) {
  struct Case {
    GpuAdapterInfo info;
    std::string line;
  } cases[] = {
      {adapter("Apple M2", 0x106B, 0x1A, GpuDeviceType::kIntegratedGpu),
       "[gpu] Found: Apple M2 (Vendor: Unknown [0x106B], Device: 0x001A, Type: IntegratedGpu, "
       "Backend: Vulkan)"},
      {adapter("Arc A770", 0x8086, 0x56A0, GpuDeviceType::kDiscreteGpu),
       "[gpu] Found: Arc A770 (Vendor: Intel [0x8086], Device: 0x56A0, Type: DiscreteGpu, Backend: "
       "Vulkan)"},
      {adapter("RTX", 0x10DE, 0x2684, GpuDeviceType::kDiscreteGpu),
       "[gpu] Found: RTX (Vendor: NVIDIA [0x10DE], Device: 0x2684, Type: DiscreteGpu, Backend: "
       "Vulkan)"},
      {adapter("llvmpipe", 0x10005, 0, GpuDeviceType::kCpu),
       "[gpu] Found: llvmpipe (Vendor: Unknown [0x10005], Device: 0x0000, Type: Cpu, Backend: "
       "Vulkan)"},
  };
  for (const auto& c : cases) EXPECT_EQ(found_line(c.info), c.line);
  // Only the first element spells out std::pair; the list takes its element type from it, and the
  // bare braces after it convert to that type.
  for (auto [id, name] :
       {std::pair{0x1002u, "AMD"}, {0x13B5u, "ARM"}, {0x1414u, "Microsoft"}, {0x5143u, "Qualcomm"}})
    EXPECT_EQ(vendor_name(id), name);
}

TEST(GpuEnumerator, the_wire_is_one_compact_array_read_back_strictly) {
  // Vendor 4203 is 0x106B, written as a decimal number on the wire. The expected text also fixes
  // the order of the keys, which is not alphabetical, so a JSON type that sorts its keys would
  // fail here.
  std::vector<GpuAdapterInfo> list = {adapter("A", 4203, 7, GpuDeviceType::kVirtualGpu)};
  EXPECT_EQ(
      lorvo::domain::to_json(list).dump(),
      R"([{"name":"A","vendor":4203,"device":7,"deviceType":"VirtualGpu","backend":"Vulkan"}])");
  // Unknown keys are let through, but a missing key, an unknown type name or an id outside 32 bits
  // rejects the list. 4294967296 is 2^32, which a plain cast would turn into 0, and -1 would
  // become 4294967295.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"([{"name":"A","vendor":1,"device":2,"deviceType":"Other","backend":"Gl","more":true}])",
       true},
      {"[]", true},
      {R"([{"name":"A","vendor":1,"device":2,"deviceType":"Cpu"}])", false},
      {R"([{"name":"A","vendor":1,"device":2,"deviceType":"Tpu","backend":"Vulkan"}])", false},
      {R"([{"name":"A","vendor":-1,"device":2,"deviceType":"Cpu","backend":"Vulkan"}])", false},
      {R"([{"name":"A","vendor":4294967296,"device":2,"deviceType":"Cpu","backend":"Vulkan"}])",
       false},
      {R"({"name":"A"})", false},
  };
  // The texts are all valid JSON, so a refusal comes from the check of the fields and not from the
  // parser.
  for (const auto& c : cases)
    EXPECT_EQ(lorvo::domain::gpu_adapters_from_json(nlohmann::json::parse(c.text)).has_value(),
              c.ok)
        << c.text;
}

TEST(GpuEnumerator, lists_the_software_vulkan_device) {
  auto list = enumerate_vulkan_adapters();
  EXPECT_TRUE(has_software_device(list)) << "mesa's lavapipe should be there";
}

TEST(GpuEnumerator, a_fault_inside_the_enumeration_gives_an_empty_list) {
  std::ostringstream err;
  auto list = enumerate_gpus_directly(
      err, []() -> std::vector<GpuAdapterInfo> { throw std::runtime_error("driver exploded"); });
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(err.str(),
            "[gpu] Enumerating GPUs directly...\n"
            "[gpu] ERROR: GPU enumeration panicked!\n"
            "[gpu] Panic message: driver exploded\n"
            "[gpu] This is likely caused by GPU driver issues (particularly AMD on Windows).\n"
            "[gpu] Returning empty GPU list.\n");

  // Here the fault is a signal instead of an exception, and it must end in the same empty list.
  // Were execution to continue after raise, the adapter named "never" would be returned and the
  // check for an empty list would fail.
  std::ostringstream crashed;
  auto after_signal = enumerate_gpus_directly(crashed, []() -> std::vector<GpuAdapterInfo> {
    raise(SIGSEGV);
    return {adapter("never", 1, 1, GpuDeviceType::kCpu)};
  });
  EXPECT_TRUE(after_signal.empty());
  EXPECT_NE(crashed.str().find("[gpu] Panic message: fatal signal 11 (Segmentation fault)"),
            std::string::npos);

  // Running after the exception and the signal in the same process, this also shows that a normal
  // enumeration still works afterwards.
  std::ostringstream fine;
  auto listed = enumerate_gpus_directly(
      fine, [] { return std::vector{adapter("X", 0x8086, 1, GpuDeviceType::kCpu)}; });
  EXPECT_EQ(listed.size(), 1u);
  EXPECT_NE(fine.str().find("[gpu] Successfully enumerated 1 GPU(s)"), std::string::npos);
}

TEST(GpuEnumerator, the_parent_reads_the_real_child) {
  LogCapture logs;
  auto list = run_child("real");
  EXPECT_TRUE(has_software_device(list));
  // The expected count comes from the returned list, because the number of adapters depends on the
  // machine.
  EXPECT_TRUE(logs.contains("Successfully enumerated " + std::to_string(list.size()) +
                            " GPU(s) via child process"));
}

TEST(GpuEnumerator, a_misbehaving_child_gives_an_empty_list_in_bounded_time) {
  // Since the list is empty in each case, the log text is what proves the intended path was taken.
  // An empty array counts as a success with 0 adapters, whereas a line of driver output before a
  // valid array spoils the whole output.
  struct Case {
    const char* behaviour;
    std::string log;
  } cases[] = {
      {"empty", "Successfully enumerated 0 GPU(s) via child process"},
      {"text-before-json", "Output was: hello from a driver\n[]"},
      {"garbage", "Failed to parse GPU enumeration output: "},
      {"missing-field",
       "Failed to parse GPU enumeration output: adapter 0: missing field `backend`"},
      {"exit1", "GPU enumerator process exited with status: exit status: 1"},
      {"crash", "GPU enumerator process exited with status: signal: 11 (SIGSEGV)"},
      {"hang", "GPU enumerator process did not finish within 1000ms; killed"},
      {"close-and-hang", "GPU enumerator process did not finish within 1000ms; killed"},
      {"flood", "GPU enumerator printed more than"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps an earlier message from satisfying a later check; the two
    // hanging cases expect the same text.
    LogCapture logs;
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_child(c.behaviour, 1000ms).empty()) << c.behaviour;
    // The limit is 1 second, and the rest of the 5 seconds is slack for starting, killing and
    // collecting the child on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.behaviour;
    EXPECT_TRUE(logs.contains(c.log)) << c.behaviour << "\n" << logs.dump();
  }
}

TEST(GpuEnumerator, extra_keys_are_ignored_and_ids_keep_their_value) {
  auto list = run_child("apple");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].vendor, 4203u);
  // Metal shows that the backend is taken from the child's output and not assumed to be Vulkan.
  EXPECT_EQ(list[0].backend, GpuBackend::kMetal);
}

TEST(GpuEnumerator, a_child_that_cannot_start_gives_an_empty_list) {
  LogCapture logs;
  // Called directly and not through run_child, because the path itself is what fails and no
  // behaviour has to be chosen.
  EXPECT_TRUE(list_available_gpus("/nonexistent/lorvo", 1000ms).empty());
  EXPECT_TRUE(logs.contains("Failed to spawn GPU enumerator process: "));
}
