// Starting, watching and ending one keyboard-listener child process: a copy
// of the listener launcher or, without one, this program again, either way
// with LORVO_KEYBOARD_LISTENER=1, the application's port and a fresh random
// token in its environment, its standard input a socket the application
// writes the combinations to, its standard output discarded and its error
// stream the application's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/keyboard_fd.h"
#include "utils/result.h"

namespace lorvo::system::keyboard {

struct ListenerChild {
  pid_t pid = -1;
  platform::keyboard::UniqueFd input;  // the write end of the child's standard input
  std::chrono::steady_clock::time_point started;
};

// The path of the running executable.
Result<std::string> current_executable();

// 32 random bytes in hexadecimal.
Result<std::string> make_child_token();

// Starts the child; `stderr_fd` -1 leaves it the application's error stream.
Result<ListenerChild> spawn_listener_child(const std::string& executable, uint16_t port,
                                           const std::string& token, int stderr_fd);

// Starts the child as a copy of the listener launcher (see
// listener_launcher.h), with the same streams and environment; fails when
// this process has no launcher.
Result<ListenerChild> launch_listener_child(uint16_t port, const std::string& token, int stderr_fd);

enum class ChildState { kRunning, kExited, kUnknown };

// Polls without waiting; kExited reaps the child and fills `description`
// ("exit status 1", "signal 9"); kUnknown fills it with the error.
ChildState poll_child(pid_t pid, std::string& description);

// Kills the child and reaps it; failures are logged.
void kill_child(pid_t pid);

}  // namespace lorvo::system::keyboard
