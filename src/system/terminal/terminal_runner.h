// Runs one line of shell text for the assistant's terminal tool with
// "sh -c" and returns what it printed and how it ended. The command runs in
// its own process group with empty input, none of the application's other
// descriptors, and none of the application's LORVO_ variables (keys and the
// helper modes live there). It is stopped, with everything it started in its
// group, when it outlives the time-out, and each output stream is capped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/result.h"

namespace lorvo::system::terminal {

inline constexpr const char* kTimeoutVariable = "LORVO_TERMINAL_TIMEOUT_SECS";
inline constexpr std::chrono::milliseconds kDefaultTimeout{120000};
inline constexpr size_t kDefaultOutputCap = 1048576;

struct RunOptions {
  std::chrono::milliseconds timeout = kDefaultTimeout;
  size_t output_cap = kDefaultOutputCap;  // bytes kept per stream
};

struct RunTerminalCommandResponse {
  std::string stdout_text;  // UTF-8, invalid sequences as U+FFFD
  std::string stderr_text;
  int32_t exit_code = -1;  // the shell's exit status; -1 when it did not exit
};

// The options of this run: the time-out comes from LORVO_TERMINAL_TIMEOUT_SECS
// (whole seconds above zero) when set, else two minutes.
RunOptions options_from_environment();

// Blocking: run it on the blocking pool. Fails with the operating system's
// error text when the shell cannot be started or read.
Result<RunTerminalCommandResponse> run(const std::string& command, const RunOptions& options);

// Replaces each invalid UTF-8 sequence with U+FFFD.
std::string decode_lossy(std::string_view bytes);

}  // namespace lorvo::system::terminal
