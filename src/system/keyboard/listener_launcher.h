// The launcher of keyboard-listener children: a small process forked from
// the application at its very start, while it has one thread and no GTK,
// WebKit or runtime state, that waits for requests and turns a copy of
// itself into a listener child for each.
//
// A listener started as the executable again pays for every library the
// executable links: the dynamic loader's relocations (around ten megabytes of
// private pages) and each library's start-up. A copy of the launcher shares
// those pages with the application instead, and holds little else. It is
// made a child of the application itself (clone with CLONE_PARENT), so the
// supervisor waits for it, kills it and restarts it exactly as a spawned
// child; when the launcher is gone, the supervisor spawns the executable as
// before.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "utils/result.h"

namespace lorvo::system::keyboard::launcher {

// What a launched child runs: the listener child mode, answering its exit
// status. It finds its port and token in its environment, as a spawned
// child does.
using ChildBody = std::function<int()>;

// Forks the launcher. Called at most once, while the process has one
// thread; `body` runs in each launched child. A failure leaves no launcher
// and the listener children are spawned.
void start(ChildBody body);

// The launcher's process id while this process has one.
std::optional<pid_t> launcher_pid();

// Asks the launcher for a listener child of this process whose standard
// input is `input_fd`, whose error stream is `stderr_fd` (-1: the
// application's own) and whose environment carries `port` and `token`.
// Answers the child's process id; fails when there is no launcher or it has
// gone, after which none is asked again.
Result<pid_t> launch(int input_fd, int stderr_fd, uint16_t port, const std::string& token);

}  // namespace lorvo::system::keyboard::launcher
