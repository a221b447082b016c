// See wayland_session.h.
#include "wayland_session.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

// Runs child processes to completion and keeps this process's environment switched to a headless
// sway for a session's lifetime. The constructor has capture run the desktop script, then passes
// the variables it prints to switch_variable, which saves earlier values for the destructor to
// restore. run_lorvo uses capture too, but with an environment of its own. The switch is
// process-wide, so other threads must not use the environment while it changes.
extern char** environ;

namespace lorvo::e2e {
namespace {

constexpr int kSkipStatus = 77;

struct Captured {
  // Stays -1 when the child could not be started or was ended by a signal.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv with envp, collecting both streams until the child ends.
Captured capture(std::vector<std::string> args, const std::vector<std::string>* env) {
  Captured result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env ? *env : std::vector<std::string>{};
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  // Both pipes are polled together, since a child blocked on one full pipe would never finish the
  // other. The loop ends when every holder of the write ends has closed them, which can be later
  // than the child's exit.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char chunk[4096];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(n));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string desktop_script() {
  return std::string(LORVO_TEST_SOURCE_DIR) + "/env/desktop";
}

}  // namespace

WaylandSession::WaylandSession() {
  auto started = capture({"/bin/bash", desktop_script(), "sway-start"}, nullptr);
  if (started.status == kSkipStatus) {
    skip_reason_ = started.err;
    return;
  }
  if (started.status != 0) {
    error_ = "tests/env/desktop sway-start failed: " + started.err;
    return;
  }
  // Lines of the form: export NAME='value' NAME=value ...
  std::istringstream lines(started.out);
  std::string word;
  while (lines >> word) {
    if (word == "export") continue;
    auto eq = word.find('=');
    if (eq == std::string::npos) continue;
    std::string value = word.substr(eq + 1);
    // WAYLAND_DISPLAY='wayland-1' splits at index 15; the 11-character value loses its quotes and
    // becomes wayland-1.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      value = value.substr(1, value.size() - 2);
    std::string name = word.substr(0, eq);
    if (name == "LORVO_TEST_SWAY") dir_ = value;
    switch_variable(name, value);
  }
  // Set after the loop, so these two win over whatever the script printed.
  switch_variable("GDK_BACKEND", "wayland");
  switch_variable("DISPLAY", std::nullopt);
  if (dir_.empty()) error_ = "tests/env/desktop sway-start named no folder: " + started.out;
}

WaylandSession::~WaylandSession() {
  // Restored before sway-stop, because that script inherits the current environment.
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  if (!dir_.empty()) capture({"/bin/bash", desktop_script(), "sway-stop", dir_}, nullptr);
}

void WaylandSession::switch_variable(const std::string& name, std::optional<std::string> value) {
  // Only the first value is kept: a second switch would otherwise save an already switched one. An
  // empty optional means the variable was unset.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

CommandRun run_lorvo(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{LORVO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Nothing is inherited: an empty map gives the child an empty environment.
  std::vector<std::string> envp;
  for (const auto& [name, value] : env) envp.push_back(name + "=" + value);
  auto ran = capture(argv, &envp);
  return {ran.status, ran.err};
}

}  // namespace lorvo::e2e
