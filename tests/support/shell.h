// Runs a command line through the shell and collects what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace lorvo::testing {

struct ShellRun {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string output;
};

// Runs `command` with `sh -c` and reads its standard output to the end
// (add `2>&1` to the command for its errors too).
inline ShellRun run_shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline std::string shell_output(const std::string& command) { return run_shell(command).output; }

}  // namespace lorvo::testing
