// Runs the built executable as a child process with a controlled
// environment and collects its output and exit status. An application that
// keeps running can be ended once a given line reached its error stream, or
// be started to run beside a test and ended by it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace lorvo::testing {

struct BinaryRun {
  std::optional<int> exit_status;  // when it exited by itself
  bool stopped = false;            // ended by us after `stop_at_stderr` or the time limit
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct BinaryLaunch {
  std::filesystem::path binary = LORVO_BINARY;
  // Arguments after the program's name.
  std::vector<std::string> args;
  // Variables to set (a value) or remove (none), on top of the test's own
  // environment from which every LORVO_ and flavour variable is removed.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> stop_at_stderr;
  std::chrono::milliseconds time_limit{20000};
};

inline std::vector<std::string> launch_environment(const BinaryLaunch& launch) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (name.rfind("LORVO_", 0) == 0 && name != "LORVO_TEST_DESKTOP" &&
        name != "LORVO_TEST_MIC_FIFO")
      continue;
    if (name == "FLAVOR" || name == "VITE_FLAVOR") continue;
    vars[name] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : launch.env) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The executable running beside the test, its output discarded; ended with
// SIGTERM (then SIGKILL) when the handle goes.
class RunningBinary {
 public:
  explicit RunningBinary(const BinaryLaunch& launch) {
    auto env_strings = launch_environment(launch);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = launch.binary.string();
    std::vector<std::string> arg_strings = {path};
    arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~RunningBinary() { end(); }
  RunningBinary(const RunningBinary&) = delete;
  RunningBinary& operator=(const RunningBinary&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || reaped_) return false;
    reaped_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return !reaped_;
  }
  // Its exit status, or none when a signal ended it.
  std::optional<int> end(std::chrono::seconds grace = std::chrono::seconds(10)) {
    if (pid_ <= 0) return std::nullopt;
    if (!running()) {
      pid_ = -1;
      return WIFEXITED(status_) ? std::optional<int>(WEXITSTATUS(status_)) : std::nullopt;
    }
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (::waitpid(pid_, &status_, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        break;
      }
      ::poll(nullptr, 0, 50);
    }
    pid_ = -1;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

inline BinaryRun run_binary(const BinaryLaunch& launch) {
  BinaryRun run;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  auto env_strings = launch_environment(launch);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = launch.binary.string();
  std::vector<std::string> arg_strings = {path};
  arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  auto deadline = std::chrono::steady_clock::now() + launch.time_limit;
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    auto now = std::chrono::steady_clock::now();
    if (!run.stopped && now >= deadline) {
      run.timed_out = run.stopped = true;
      ::kill(pid, SIGTERM);
      kill_at = now + std::chrono::seconds(5);
    }
    if (kill_at && now >= *kill_at) ::kill(pid, SIGKILL);
    if (::poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(n));
    }
    if (!run.stopped && launch.stop_at_stderr &&
        run.err.find(*launch.stop_at_stderr) != std::string::npos) {
      run.stopped = true;
      ::kill(pid, SIGTERM);
      kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!run.stopped && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (run.stopped && WIFEXITED(status) && !run.timed_out) run.exit_status = WEXITSTATUS(status);
  return run;
}

}  // namespace lorvo::testing
