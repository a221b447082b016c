// Process entry: the banner, the flavour's environment file, the child modes
// and the application. The only place that chooses the exit status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/bootstrap.h"
#include "app/panic.h"

namespace {

bool switch_on(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::fprintf(stderr, "=== Razuva Startup ===\n[startup] Version: %s\n[startup] OS: linux\n[startup] Arch: x86_64\n",
               LORVO_VERSION);
  (void)switch_on;
  try {
    auto status = lorvo::app::run(lorvo::framework::build_app_context(), argc, argv);
    if (!status) {
      std::fprintf(stderr, "[startup] ERROR: Application runtime failed: %s\n", status.error().c_str());
      return 1;
    }
  } catch (...) {
    lorvo::app::panic::print_guard_lines(lorvo::app::panic::message_of(std::current_exception()));
    return 1;
  }
  return 0;
}
