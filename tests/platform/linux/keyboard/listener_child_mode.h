// Lets a test program stand in for the product's executable as the
// keyboard-listener child: started with LORVO_KEYBOARD_LISTENER=1 (by a test
// or by the supervisor under test, which starts "this program"), it runs the
// child mode the way main does and exits before any test runs. Include it in
// one file of a test program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/keyboard_listener_entry.h"

namespace lorvo::testing::keyboard {
namespace {

const bool kRanAsListenerChild = [] {
  const char* value = std::getenv("LORVO_KEYBOARD_LISTENER");
  if (value == nullptr || std::strcmp(value, "1") != 0) return false;
  std::fprintf(stderr, "[startup] Running in keyboard listener mode\n");
  auto status = platform::keyboard::run_listener_process();
  if (!status)
    std::fprintf(stderr, "[startup] ERROR: Keyboard listener process failed: %s\n",
                 status.error().c_str());
  std::fflush(stderr);
  std::_Exit(status ? 0 : 1);
}();

}  // namespace
}  // namespace lorvo::testing::keyboard
