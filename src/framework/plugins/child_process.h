// Child processes for helper executables that ship beside the main
// executable: spawn with extra environment variables, each line of standard
// output and standard error as an event, then one termination event with the
// exit code or signal (or an error event when the process could not be
// followed), writing to its standard input, and a handle that kills it.
// Output is read on the runtime without a thread per child; the events of
// one child arrive in order, one at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/runtime.h"
#include "utils/result.h"

namespace lorvo::framework::child_process {

struct Event {
  enum class Kind { kStdout, kStderr, kError, kTerminated };
  Kind kind;
  std::string line;           // stdout/stderr: one line without its line feed; error: the message
  std::optional<int> code;    // terminated: the exit code, when it exited
  std::optional<int> signal;  // terminated: the signal that ended it
  pid_t pid = 0;              // the process the event is about
};

using EventHandler = std::function<void(const Event&)>;

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Added to (or replacing in) the application's own environment.
  std::vector<std::pair<std::string, std::string>> env;
};

class Child {
 public:
  virtual ~Child() = default;
  virtual pid_t pid() const = 0;
  // Ends the process at once (SIGKILL); the termination event follows.
  virtual Status kill() = 0;
  virtual Status write_stdin(const std::string& data) = 0;
};

// Starts the program; events go to `on_event` on a runtime worker. The
// process runs on when the handle is dropped.
Result<std::shared_ptr<Child>> spawn(app::Runtime& runtime, SpawnOptions options,
                                     EventHandler on_event);

// The helper executable `name` in the main executable's folder.
Result<std::filesystem::path> resolve_helper(const std::string& name);

}  // namespace lorvo::framework::child_process
