// Runs a program with extra environment variables, its standard input and
// error streams held by the test, and waits for it with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lorvo::testing::keyboard {

class ChildProcess {
 public:
  // `env` entries replace inherited ones; an empty value removes the variable.
  ChildProcess(const std::string& program, const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (env.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (!value.empty()) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("spawn " + program);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(err[1]);
    stdin_ = in[1];
    stderr_ = err[0];
  }

  ~ChildProcess() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_stdin();
    ::close(stderr_);
  }

  pid_t pid() const { return pid_; }

  void write_stdin(const std::string& text) {
    [[maybe_unused]] auto n = ::write(stdin_, text.data(), text.size());
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The exit status, or none when it ran past the deadline.
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  // The error stream so far (all of it once the process ended).
  std::string error_output() {
    char chunk[4096];
    while (true) {
      pollfd fd{stderr_, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0) break;
      ssize_t n = ::read(stderr_, chunk, sizeof chunk);
      if (n <= 0) break;
      error_.append(chunk, static_cast<size_t>(n));
    }
    return error_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stderr_ = -1;
  std::optional<int> status_;
  std::string error_;
};

}  // namespace lorvo::testing::keyboard
