/*
 * Builds the pieces the supervisor needs for a child's life: a token, a socket for its standard
 * input, the process itself, and its reaping. Both ways of starting return the same record of
 * process id, parent's socket end and start time, so polling and killing need not know which was
 * used. Failures to start come back as error texts, and the descriptors opened on the way close
 * themselves.
 */
#include "system/keyboard/listener_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/keyboard_wire.h"
#include "system/keyboard/listener_launcher.h"
#include "utils/logging.h"

extern char** environ;

namespace lorvo::system::keyboard {
namespace {

constexpr const char* kTarget = "desktop_lib::system::keyboard";
using platform::keyboard::os_error_text;
using platform::keyboard::UniqueFd;

bool names_variable(const char* entry, const char* name) {
  size_t length = std::strlen(name);
  // The equal prefix proves the entry has at least length characters, so reading entry[length]
  // stays in bounds. The '=' test keeps a longer name with the same beginning from matching.
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

std::vector<std::string> child_environment(uint16_t port, const std::string& token) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // Inherited values are dropped before the new ones are appended; with two entries of one name
    // the child could read the old one.
    if (names_variable(*entry, kListenerSwitch) || names_variable(*entry, kPortVariable) ||
        names_variable(*entry, kTokenVariable))
      continue;
    env.emplace_back(*entry);
  }
  env.push_back(fmt::format("{}=1", kListenerSwitch));
  env.push_back(fmt::format("{}={}", kPortVariable, port));
  env.push_back(fmt::format("{}={}", kTokenVariable, token));
  return env;
}

// posix_spawn's set-up, released whatever happens.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

Result<std::string> current_executable() {
  std::array<char, 4096> path{};
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length < 0) return fail(os_error_text());
  // readlink writes no terminator, so the returned length decides where the path ends.
  return std::string(path.data(), static_cast<size_t>(length));
}

Result<std::string> make_child_token() {
  std::array<unsigned char, 32> bytes{};
  size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from what
  // is filled. Each byte then becomes two digits, 10 giving "0a", for 64 characters in all.
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text());
    filled += static_cast<size_t>(n);
  }
  std::string token;
  for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

Result<ListenerChild> spawn_listener_child(const std::string& executable, uint16_t port,
                                           const std::string& token, int stderr_fd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(os_error_text());
  UniqueFd parent_end(pair[0]);
  UniqueFd child_end(pair[1]);

  SpawnSetup setup;
  // The actions run in this order in the child: the streams must be duplicated into place before
  // the closing action below shuts their original descriptors. The duplicate on standard input
  // does not inherit close-on-exec, so it survives the start of the program.
  posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, stderr_fd, STDERR_FILENO);
  // Nothing else of the application (sockets, database files) leaks in.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  // Blocked and ignored signals would otherwise carry over into the new program; the child starts
  // with none blocked and the default actions.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto env = child_environment(port, token);
  std::vector<char*> envp;
  // envp holds pointers into env's strings, so env must stay alive and unchanged until posix_spawn
  // returns. The null pointer ends the list.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = executable;
  char* argv[] = {program.data(), nullptr};

  pid_t pid = -1;
  int error =
      ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (error != 0) return fail(os_error_text(error));
  return ListenerChild{pid, std::move(parent_end), std::chrono::steady_clock::now()};
}

Result<ListenerChild> launch_listener_child(uint16_t port, const std::string& token,
                                            int stderr_fd) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(os_error_text());
  UniqueFd parent_end(pair[0]);
  UniqueFd child_end(pair[1]);
  // The launcher receives its own duplicate of child_end over its socket; this process's copy
  // closes on return, leaving the parent's end to the caller.
  auto pid = launcher::launch(child_end.get(), stderr_fd, port, token);
  if (!pid) return fail(std::move(pid).error());
  return ListenerChild{*pid, std::move(parent_end), std::chrono::steady_clock::now()};
}

ChildState poll_child(pid_t pid, std::string& description) {
  int status = 0;
  pid_t result = ::waitpid(pid, &status, WNOHANG);
  // With WNOHANG, zero means the child exists but has not changed state. A negative result, such
  // as when it was already reaped, says nothing about how it ended.
  if (result == 0) return ChildState::kRunning;
  if (result < 0) {
    description = os_error_text();
    return ChildState::kUnknown;
  }
  description = WIFSIGNALED(status) ? fmt::format("signal {}", WTERMSIG(status))
                                    : fmt::format("exit status {}", WEXITSTATUS(status));
  return ChildState::kExited;
}

void kill_child(pid_t pid) {
  // ESRCH means there is no such process left to kill and is not logged. The wait below still
  // runs, since a child that has exited stays a zombie until reaped.
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH)
    logging::error(kTarget, "Failed to kill keyboard listener child: {}", os_error_text());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    logging::error(kTarget, "Failed to wait for keyboard listener child: {}", os_error_text());
    break;
  }
}

}  // namespace lorvo::system::keyboard
