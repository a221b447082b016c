// The enumerator child: lists the Vulkan adapters under a crash guard and
// prints the result for the parent.
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <vulkan/vulkan.h>

#include <csetjmp>
#include <cstring>
#include <iostream>
#include <optional>

#include "system/gpu/gpu_enumerator.h"
#include "system/gpu_enumerator_entry.h"

namespace lorvo::system::gpu {
namespace {

// The handler receives nothing but the signal number, so the jump target, the signal and the
// thread to protect are shared through globals. That allows one active CrashGuard at a time.
sigjmp_buf g_crash_jump;
volatile sig_atomic_t g_crash_signal = 0;
pthread_t g_enumerating_thread;

// A fault on the enumerating thread jumps back into the guard; one on a
// thread of the driver's own cannot be undone and ends the process, which
// the parent sees as a failed child.
void on_crash(int signal) {
  if (!pthread_equal(pthread_self(), g_enumerating_thread)) {
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  g_crash_signal = signal;
  siglongjmp(g_crash_jump, 1);
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Installs the crash handlers for its lifetime.
class CrashGuard {
 public:
  CrashGuard() {
    // Set before the handlers go in, so on_crash compares against a valid thread from the first
    // signal on.
    g_enumerating_thread = pthread_self();
    struct sigaction action {};
    action.sa_handler = on_crash;
    sigemptyset(&action.sa_mask);
    // With SA_NODEFER the signal is not blocked while its handler runs, so the raise for a foreign
    // thread takes effect at once instead of staying pending until on_crash returns.
    action.sa_flags = SA_NODEFER;
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
      sigaction(kCrashSignals[i], &action, &previous_[i]);
  }
  // Puts the saved actions back, so a crash outside the guarded block has its earlier effect
  // again.
  ~CrashGuard() {
    for (size_t i = 0; i < std::size(kCrashSignals); ++i)
      sigaction(kCrashSignals[i], &previous_[i], nullptr);
  }

 private:
  struct sigaction previous_[std::size(kCrashSignals)];
};

domain::GpuDeviceType device_type_of(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return domain::GpuDeviceType::kIntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return domain::GpuDeviceType::kDiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return domain::GpuDeviceType::kVirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return domain::GpuDeviceType::kCpu;
    default:
      return domain::GpuDeviceType::kOther;
  }
}

}  // namespace

std::string_view vendor_name(uint32_t vendor_id) {
  switch (vendor_id) {
    case 0x1002:
      return "AMD";
    case 0x10DE:
      return "NVIDIA";
    case 0x13B5:
      return "ARM";
    case 0x1414:
      return "Microsoft";
    case 0x5143:
      return "Qualcomm";
    case 0x8086:
      return "Intel";
    default:
      return "Unknown";
  }
}

std::string found_line(const domain::GpuAdapterInfo& info) {
  // {:04X} gives a minimum width: device 0xA2B prints as 0x0A2B, and an id of more than four
  // digits is kept whole.
  return fmt::format(
      "[gpu] Found: {} (Vendor: {} [0x{:04X}], Device: 0x{:04X}, Type: {}, Backend: {})", info.name,
      vendor_name(info.vendor), info.vendor, info.device,
      domain::device_type_name(info.device_type), domain::backend_name(info.backend));
}

std::vector<domain::GpuAdapterInfo> enumerate_vulkan_adapters() {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "lorvo-gpu-enumerator";
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo create{};
  create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  create.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&create, nullptr, &instance) != VK_SUCCESS) return {};

  uint32_t count = 0;
  std::vector<VkPhysicalDevice> devices;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
    devices.resize(count);
    // VK_INCOMPLETE, a positive code, means that more devices exist than the first call counted;
    // the ones written are still good, so only negative codes drop the list.
    if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) < 0) devices.clear();
    // count now holds the number written: with room for 3 and 2 written, 2 remain. After the clear
    // above the size is 0, so the result stays empty.
    devices.resize(std::min<size_t>(count, devices.size()));
  }
  std::vector<domain::GpuAdapterInfo> out;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(device, &props);
    domain::GpuAdapterInfo info;
    // strnlen stops at the end of the fixed array, so a name without a terminator is not read past
    // it.
    info.name =
        std::string(props.deviceName, strnlen(props.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
    info.vendor = props.vendorID;
    info.device = props.deviceID;
    info.device_type = device_type_of(props.deviceType);
    info.backend = domain::GpuBackend::kVulkan;
    out.push_back(std::move(info));
  }
  vkDestroyInstance(instance, nullptr);
  return out;
}

std::vector<domain::GpuAdapterInfo> enumerate_gpus_directly(
    std::ostream& err, const std::function<std::vector<domain::GpuAdapterInfo>()>& enumerate) {
  err << "[gpu] Enumerating GPUs directly..." << std::endl;
  std::vector<domain::GpuAdapterInfo> adapters;
  std::optional<std::string> panic_message;
  bool panicked = false;
  {
    // The guard ends with this block, so the reporting below runs under the previous signal
    // actions.
    CrashGuard guard;
    // Returns 0 on the direct call and 1 when on_crash jumps back. The second argument saves the
    // signal mask, which siglongjmp then restores.
    if (sigsetjmp(g_crash_jump, 1) == 0) {
      try {
        adapters = enumerate();
      } catch (const std::exception& e) {
        panicked = true;
        panic_message = e.what();
      } catch (...) {
        panicked = true;
      }
    } else {
      panicked = true;
      int signal = g_crash_signal;
      panic_message = fmt::format("fatal signal {} ({})", signal, strsignal(signal));
    }
  }
  if (panicked) {
    err << "[gpu] ERROR: GPU enumeration panicked!" << std::endl;
    err << "[gpu] Panic message: " << panic_message.value_or("<unknown>") << std::endl;
    err << "[gpu] This is likely caused by GPU driver issues (particularly AMD on Windows)."
        << std::endl;
    err << "[gpu] Returning empty GPU list." << std::endl;
    return {};
  }
  for (const auto& info : adapters) err << found_line(info) << std::endl;
  err << "[gpu] Successfully enumerated " << adapters.size() << " GPU(s)" << std::endl;
  return adapters;
}

// Standard output carries just the JSON line, because the parent parses it; progress goes to
// standard error. A crashed enumeration arrives here as an empty list, so the child still prints a
// list and succeeds.
Status run_gpu_enumerator_process() {
  std::cerr << "[gpu-enumerator] Starting GPU enumeration in child process" << std::endl;
  auto adapters = enumerate_gpus_directly(std::cerr, enumerate_vulkan_adapters);
  std::string line;
  // The JSON library's dump throws on text that is not valid UTF-8, which a driver's device name
  // may be.
  try {
    line = domain::to_json(adapters).dump();
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize GPU list: {}", e.what()));
  }
  std::cout << line << '\n' << std::flush;
  std::cerr << "[gpu-enumerator] GPU enumeration complete" << std::endl;
  return {};
}

}  // namespace lorvo::system::gpu
