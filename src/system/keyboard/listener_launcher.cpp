// The launcher and its requests. One request is one datagram on a
// sequenced-packet socket pair: the port and the token as text, with the
// child's standard input (and, when it has one of its own, its error stream)
// attached; the answer is the new child's process id, or the negated error
// number of a failed start.
#include "system/keyboard/listener_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/keyboard_fd.h"
#include "platform/keyboard_wire.h"

namespace lorvo::system::keyboard::launcher {
namespace {

using platform::keyboard::os_error_text;
using platform::keyboard::UniqueFd;

// A request's text: "<port> <token>"; tokens are 64 hexadecimal digits.
constexpr size_t kRequestLimit = 256;
// The launcher answers at once; a launcher that does not is treated as gone.
constexpr int kAnswerLimitMs = 5000;

struct Launcher {
  std::mutex mutex;  // one request at a time
  UniqueFd socket;   // the application's end
  pid_t pid = -1;
};

Launcher& the_launcher() {
  static Launcher launcher;
  return launcher;
}

// Every signal back to its default action and none blocked, as a spawned
// child starts.
void reset_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the new child: the streams a spawned child has, nothing else open, the
// port and token in the environment; then the child mode, and its end.
[[noreturn]] void become_listener(const ChildBody& body, int input_fd, int stderr_fd,
                                  const std::string& port, const std::string& token) {
  reset_signals();
  ::dup2(input_fd, STDIN_FILENO);
  int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
  if (stderr_fd >= 0) ::dup2(stderr_fd, STDERR_FILENO);
  ::close_range(STDERR_FILENO + 1, ~0U, 0);
  ::setenv(kListenerSwitch, "1", 1);
  ::setenv(kPortVariable, port.c_str(), 1);
  ::setenv(kTokenVariable, token.c_str(), 1);
  int status = body();
  std::fflush(nullptr);
  // What the launcher's copy of the application registered to run at exit
  // belongs to the application.
  ::_exit(status);
}

struct Request {
  std::string port, token;
  UniqueFd input, errors;
};

// Receives one request; false once the application's end is closed.
bool receive(int socket_fd, Request& request) {
  std::array<char, kRequestLimit> text{};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(2 * sizeof(int))> control{};
  iovec data{text.data(), text.size() - 1};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n;
  while ((n = ::recvmsg(socket_fd, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    int fds[2] = {-1, -1};
    std::memcpy(fds, CMSG_DATA(c), std::min<size_t>(count, 2) * sizeof(int));
    request.input = UniqueFd(fds[0]);
    request.errors = UniqueFd(fds[1]);
  }
  std::string line(text.data(), static_cast<size_t>(n));
  size_t space = line.find(' ');
  if (space != std::string::npos) {
    request.port = line.substr(0, space);
    request.token = line.substr(space + 1);
  }
  return true;
}

// A copy of the launcher whose parent is the application.
pid_t clone_as_sibling() {
  return static_cast<pid_t>(
      ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

[[noreturn]] void serve(int socket_fd, const ChildBody& body) {
  // Each request's descriptors close before the next wait: a stream the
  // launcher kept open would never reach its end for the application.
  for (Request request; receive(socket_fd, request); request = Request{}) {
    long answer = -EINVAL;
    if (request.input && !request.port.empty() && !request.token.empty()) {
      pid_t child = clone_as_sibling();
      if (child == 0) {
        ::close(socket_fd);
        become_listener(body, request.input.get(), request.errors.get(), request.port,
                        request.token);
      }
      answer = child > 0 ? child : -errno;
    }
    ::send(socket_fd, &answer, sizeof answer, MSG_NOSIGNAL);
  }
  ::_exit(0);
}

// The application's side has lost its launcher: it is not asked again, and
// is reaped if it ended.
void forget(Launcher& launcher) {
  launcher.socket.reset();
  if (launcher.pid > 0) ::waitpid(launcher.pid, nullptr, WNOHANG);
  launcher.pid = -1;
}

}  // namespace

void start(ChildBody body) {
  Launcher& launcher = the_launcher();
  if (launcher.socket) return;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return;
  }
  if (pid == 0) {
    ::close(pair[0]);
    // The launcher ends with the application, even when that one is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    serve(pair[1], body);
  }
  ::close(pair[1]);
  launcher.socket = UniqueFd(pair[0]);
  launcher.pid = pid;
}

std::optional<pid_t> launcher_pid() {
  Launcher& launcher = the_launcher();
  std::lock_guard lock(launcher.mutex);
  if (!launcher.socket) return std::nullopt;
  return launcher.pid;
}

Result<pid_t> launch(int input_fd, int stderr_fd, uint16_t port, const std::string& token) {
  Launcher& launcher = the_launcher();
  std::lock_guard lock(launcher.mutex);
  if (!launcher.socket) return fail(std::string("no listener launcher"));

  std::string text = fmt::format("{} {}", port, token);
  if (text.size() >= kRequestLimit) return fail(std::string("the listener token is too long"));
  int fds[2] = {input_fd, stderr_fd};
  size_t count = stderr_fd >= 0 ? 2 : 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(2 * sizeof(int))> control{};
  iovec data{text.data(), text.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(c), fds, count * sizeof(int));
  if (::sendmsg(launcher.socket.get(), &message, MSG_NOSIGNAL) < 0) {
    auto error = os_error_text();
    forget(launcher);
    return fail("the listener launcher is gone: " + error);
  }

  pollfd answer_ready{launcher.socket.get(), POLLIN, 0};
  long answer = 0;
  int ready;
  while ((ready = ::poll(&answer_ready, 1, kAnswerLimitMs)) < 0 && errno == EINTR) {
  }
  ssize_t n = ready > 0 ? ::recv(launcher.socket.get(), &answer, sizeof answer, 0) : -1;
  if (n != static_cast<ssize_t>(sizeof answer)) {
    forget(launcher);
    return fail(std::string("the listener launcher is gone: it did not answer"));
  }
  if (answer < 0)
    return fail("the listener launcher could not start a child: " +
                os_error_text(static_cast<int>(-answer)));
  return static_cast<pid_t>(answer);
}

}  // namespace lorvo::system::keyboard::launcher
