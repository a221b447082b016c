// One helper child process and the thread that follows it. The process is
// started with no arguments, standard input on /dev/null and its standard
// output and error on pipes; the watcher thread reports each output line, any
// failure to read or wait, and the termination with its exit code or signal,
// then the end of the events.
//
// The watcher thread is the one that forks, and the child asks the kernel for
// SIGKILL when that thread ends (PR_SET_PDEATHSIG). The thread lives exactly
// as long as the child, so a helper never outlives the application, even when
// the application is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/result.h"

namespace lorvo::system::local_transcription {

// Called on the watcher thread, in the order things happened.
struct ProcessEvents {
  std::function<void(uint32_t pid)> on_spawn;              // before any other event
  std::function<void(const std::string& line)> on_stdout;  // without the line feed
  std::function<void(const std::string& line)> on_stderr;
  std::function<void(const std::string& message)> on_error;
  std::function<void(std::optional<int> code, std::optional<int> signal)> on_exit;
  std::function<void()> on_end;
};

class HelperProcess : public std::enable_shared_from_this<HelperProcess> {
 public:
  // Starts `executable` with exactly `environment` ("NAME=value" entries).
  // Fails with the system's reason when it cannot be started.
  static Result<std::shared_ptr<HelperProcess>> spawn(const std::filesystem::path& executable,
                                                      std::vector<std::string> environment,
                                                      ProcessEvents events);

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

  // SIGKILL, without waiting for the process to end. A process that has
  // already ended counts as killed.
  Status kill();
  bool exited() const;

  // Waits until the watcher has delivered on_end; true when it did in time.
  bool wait_ended(std::chrono::milliseconds timeout);

  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

 private:
  HelperProcess() = default;
  void watch(int out_fd, int err_fd);
  void mark_exited_and_reap(std::optional<int>& code, std::optional<int>& signal);

  pid_t pid_ = -1;
  ProcessEvents events_;
  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool exited_ = false;  // set before the process is reaped, so kill() never hits a reused id
  bool ended_ = false;
};

}  // namespace lorvo::system::local_transcription
