// A stand-in for the application executable in its adapter-enumerator child
// mode. With FAKE_GPU_CHILD unset or "real" it runs the real enumerator;
// other values misbehave the ways a broken driver or build could:
//   empty, apple (one adapter of vendor 0x106B), text-before-json, garbage,
//   missing-field, exit1, crash, hang, flood, close-and-hang.
// It refuses to run (status 3) unless LORVO_GPU_ENUMERATOR is exactly "1", so
// a test also sees that the parent set the switch.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "system/gpu_enumerator_entry.h"

int main() {
  const char* mode_switch = std::getenv("LORVO_GPU_ENUMERATOR");
  if (!mode_switch || std::strcmp(mode_switch, "1") != 0) return 3;
  const char* behaviour = std::getenv("FAKE_GPU_CHILD");
  std::string mode = behaviour ? behaviour : "real";

  if (mode == "real") {
    auto status = lorvo::system::gpu::run_gpu_enumerator_process();
    if (status) return 0;
    std::fprintf(stderr, "[startup] ERROR: GPU enumerator process failed: %s\n",
                 status.error().c_str());
    return 1;
  }
  if (mode == "empty") std::printf("[]\n");
  if (mode == "apple")
    std::printf(
        R"([{"name":"Apple M2","vendor":4203,"device":0,"deviceType":"IntegratedGpu","backend":"Metal","extra":1}])"
        "\n");
  if (mode == "text-before-json") std::printf("hello from a driver\n[]\n");
  if (mode == "garbage") std::printf("\x01\x02 not json\n");
  if (mode == "missing-field")
    std::printf(R"([{"name":"x","vendor":1,"device":2,"deviceType":"Cpu"}])"
                "\n");
  if (mode == "exit1") {
    std::printf("[]\n");
    return 1;
  }
  if (mode == "crash") {
    std::printf("[{\"name\":");
    std::fflush(stdout);
    signal(SIGSEGV, SIG_DFL);  // no sanitizer's handler turns the crash into an exit
    raise(SIGSEGV);
  }
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "flood") {
    std::string junk(4096, 'x');
    for (;;) std::fwrite(junk.data(), 1, junk.size(), stdout);
  }
  if (mode == "close-and-hang") {
    std::printf("[]\n");
    std::fflush(stdout);
    ::close(1);
    for (;;) pause();
  }
  return 0;
}
