/*
 * Runs an executable as a child process with LORVO_GPU_ENUMERATOR=1, reads its standard output
 * through a pipe and parses it as a JSON list of adapters. read_all collects the output up to end
 * of file and reap then fetches the exit status, both against one deadline taken before the spawn.
 * When either gives up, kill_and_reap ends the child so that no zombie stays behind. The output is
 * parsed only after exit status 0; failures are logged and give an empty list.
 */
#include "system/gpu/gpu_enumerator.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "utils/logging.h"

extern char** environ;

namespace lorvo::system::gpu {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "desktop_lib::system::gpu";
constexpr size_t kMaxOutput = 1 << 20;  // far beyond any real adapter list

using Clock = std::chrono::steady_clock;

std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Drops an inherited value, so that the entry added last is the only one of that name; of two,
    // the child might find the old one.
    if (text.substr(0, text.find('=')) == "LORVO_GPU_ENUMERATOR") continue;
    env.emplace_back(text);
  }
  env.emplace_back("LORVO_GPU_ENUMERATOR=1");
  return env;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // sigabbrev_np gives the name without its prefix, or null for an unknown number: signal 11
    // becomes "signal: 11 (SIGSEGV)".
    const char* name = sigabbrev_np(sig);
    return name ? fmt::format("signal: {} (SIG{})", sig, name) : fmt::format("signal: {}", sig);
  }
  return fmt::format("wait status: {}", status);
}

// Waits for the child until `deadline`; kills and reaps it when it is late.
std::optional<int> reap(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. Asking before looking at the clock still collects a
    // child that ended just at the deadline.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) {
      logging::error(kTarget, "Failed to wait for child process: {}", os_error(errno));
      return std::nullopt;
    }
    // Only gives up; the caller then runs kill_and_reap.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

enum class ReadOutcome { kDone, kTimedOut, kTooLong, kFailed };

ReadOutcome read_all(int fd, Clock::time_point deadline, std::string& out, std::string& error) {
  char buffer[4096];
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Whole milliseconds are counted, so 0.6 ms left is already a time-out. This also keeps a
    // negative value from poll, which would wait without limit.
    if (left <= 0) return ReadOutcome::kTimedOut;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = os_error(errno);
      return ReadOutcome::kFailed;
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return ReadOutcome::kDone;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error = os_error(errno);
      return ReadOutcome::kFailed;
    }
    out.append(buffer, static_cast<size_t>(n));
    // Checked after the append, so out can pass kMaxOutput by at most one buffer: 1048576 + 4096
    // bytes.
    if (out.size() > kMaxOutput) return ReadOutcome::kTooLong;
  }
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

fs::path enumerator_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::vector<domain::GpuAdapterInfo> list_available_gpus() {
  logging::info(kTarget, "Enumerating GPUs in child process...");
  fs::path exe = enumerator_executable();
  if (exe.empty()) {
    logging::error(kTarget, "Failed to get current exe path: {}", "cannot read /proc/self/exe");
    return {};
  }
  return list_available_gpus(exe, kEnumeratorTimeout);
}

std::vector<domain::GpuAdapterInfo> list_available_gpus(const fs::path& executable,
                                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    logging::error(kTarget, "Failed to spawn GPU enumerator process: {}", os_error(errno));
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy on descriptor 1 has no close-on-exec flag, while both pipe ends opened with O_CLOEXEC
  // vanish in the child.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);

  std::string path = executable.string();
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  // envp points into the strings of env, so env must not change until the spawn is done.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{path.data(), nullptr};

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's write end is closed next, before reading: while it stayed open, read_all would
  // not see end of file and would run into the deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    // posix_spawn returns its error code rather than setting errno.
    logging::error(kTarget, "Failed to spawn GPU enumerator process: {}", os_error(rc));
    return {};
  }

  std::string output, error;
  ReadOutcome outcome = read_all(pipe_fds[0], deadline, output, error);
  ::close(pipe_fds[0]);
  switch (outcome) {
    case ReadOutcome::kFailed:
      logging::error(kTarget, "Failed to read from child stdout: {}", error);
      kill_and_reap(pid);
      return {};
    case ReadOutcome::kTooLong:
      logging::error(kTarget, "GPU enumerator printed more than {} bytes; killed", kMaxOutput);
      kill_and_reap(pid);
      return {};
    case ReadOutcome::kTimedOut:
      logging::warn(kTarget, "GPU enumerator process did not finish within {}ms; killed",
                    timeout.count());
      kill_and_reap(pid);
      return {};
    case ReadOutcome::kDone:
      break;
  }

  // End of file shows that the child closed its output, not that it ended, so what is left of the
  // same deadline goes to waiting for its exit.
  auto status = reap(pid, deadline);
  if (!status) {
    logging::warn(kTarget, "GPU enumerator process did not finish within {}ms; killed",
                  timeout.count());
    kill_and_reap(pid);
    return {};
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    logging::warn(kTarget, "GPU enumerator process exited with status: {}",
                  describe_status(*status));
    return {};
  }

  std::string_view text = trim(output);
  std::string parse_error;
  std::vector<domain::GpuAdapterInfo> adapters;
  // Malformed JSON is thrown by parse, a wrong shape may come back as an error value; both end in
  // parse_error.
  try {
    auto list = domain::gpu_adapters_from_json(nlohmann::json::parse(text));
    if (list)
      adapters = std::move(*list);
    else
      parse_error = list.error();
  } catch (const std::exception& e) {
    parse_error = e.what();
  }
  if (!parse_error.empty()) {
    logging::error(kTarget, "Failed to parse GPU enumeration output: {}", parse_error);
    logging::error(kTarget, "Output was: {}", text);
    return {};
  }
  logging::info(kTarget, "Successfully enumerated {} GPU(s) via child process", adapters.size());
  return adapters;
}

}  // namespace lorvo::system::gpu
