// The terminal runner on fork and exec: both pipes are read together with
// poll (so a command filling one while we wait on the other cannot stall),
// and the shell's exit is watched through a process descriptor so the
// time-out also covers a shell that closed its outputs but keeps running.
#include "system/terminal/terminal_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "utils/encoding.h"

extern char** environ;

namespace lorvo::system::terminal {
namespace {

using Clock = std::chrono::steady_clock;

// After the group is killed, outputs still held by a process that left the
// group are read only this much longer.
constexpr std::chrono::milliseconds kDrainAfterKill{1000};

// The code is passed in, not read from errno here, because cleanup calls could change errno first.
// ENOENT gives "No such file or directory (os error 2)".
std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::strerror(err), err);
}

// Sole owner of one descriptor, with -1 for none. A move leaves -1 behind, so each descriptor is
// closed once, on early returns too.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// "sh" through the application's search path, found before forking so the
// child only calls exec.
Result<std::string> find_shell() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/bin:/bin";
  while (true) {
    // With "/a::/b" the loop tries /a/sh, ./sh and /b/sh, as an empty entry means the current
    // directory. The last entry has no colon, so substr takes the whole rest.
    size_t colon = dirs.find(':');
    std::filesystem::path dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = (dir / "sh").string();
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(os_error_text(ENOENT));
}

std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LORVO_", 6) != 0) env.emplace_back(*e);
  return env;
}

struct Stream {
  Fd fd;
  std::string kept;
  size_t dropped = 0;
};

// With cap 10, 8 bytes kept and 5 arriving, room is 2: two bytes are appended and dropped grows by
// 3. Counting the excess lets the caller go on emptying the pipe, so a command with much output
// does not block on it.
void append_capped(Stream& s, const char* data, size_t n, size_t cap) {
  size_t room = cap > s.kept.size() ? cap - s.kept.size() : 0;
  size_t take = std::min(room, n);
  s.kept.append(data, take);
  s.dropped += n - take;
}

std::string finish(const Stream& s) {
  // Decoded only once all reads are joined, so a character split between two reads stays whole.
  std::string text = decode_lossy(s.kept);
  if (s.dropped > 0)
    text += fmt::format("\n[output truncated: {} more bytes not shown]\n", s.dropped);
  return text;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto fault = utils::encoding::find_utf8_fault(bytes);
    if (!fault) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, fault->valid_up_to));
    out.append("\xEF\xBF\xBD");
    // Without an error_len, everything left counts as one fault and becomes a single U+FFFD.
    size_t skip = fault->error_len ? *fault->error_len : bytes.size() - fault->valid_up_to;
    bytes.remove_prefix(fault->valid_up_to + skip);
  }
  return out;
}

RunOptions options_from_environment() {
  RunOptions options;
  const char* value = std::getenv(kTimeoutVariable);
  if (!value) return options;
  char* end = nullptr;
  long secs = std::strtol(value, &end, 10);
  // "30" gives 30 s; "30s", "abc", "0" and "-5" keep the default, since the whole value must parse
  // to a number above zero.
  if (end != value && *end == '\0' && secs > 0) options.timeout = std::chrono::seconds(secs);
  return options;
}

Result<RunTerminalCommandResponse> run(const std::string& command, const RunOptions& options) {
  auto shell = find_shell();
  if (!shell) return fail(shell.error());
  // All allocation is done before fork, since a child forked from a threaded process may find the
  // heap locked. envp points into the strings of env, so env must stay unchanged until exec.
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string dash_c = "-c";
  std::string text = command;
  std::array<char*, 4> argv = {shell->data(), dash_c.data(), text.data(), nullptr};

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return fail(os_error_text(errno));

  pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setpgid(0, 0);
    ::dup2(null_in.get(), 0);
    ::dup2(out_write.get(), 1);
    ::dup2(err_write.get(), 2);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    // The signal mask survives exec; without this the command would start with whatever the
    // calling thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also from here, so the group exists before any kill
  // The parent must drop its write ends, or read would never report end of file once the command's
  // own writers are gone.
  out_write.reset();
  err_write.reset();
  null_in.reset();
  // Becomes readable when the shell exits. It is -1 if the call fails, and the loop then looks for
  // the exit at least every 20 ms.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  Stream out, err;
  out.fd = std::move(out_read);
  err.fd = std::move(err_read);
  auto deadline = Clock::now() + options.timeout;
  bool exited = false, killed = false;
  int wait_status = 0;
  std::optional<Clock::time_point> drain_until;
  // With WNOHANG, waitpid returns 0 while the shell runs and exited stays false; with 0 it blocks.
  // wait_status means something only once exited is true.
  auto reap = [&](int flags) {
    pid_t r;
    do r = ::waitpid(pid, &wait_status, flags);
    while (r < 0 && errno == EINTR);
    if (r == pid) exited = true;
  };

  // Runs until both outputs are closed and the shell is reaped. A background process holding an
  // output keeps it going up to the deadline, so a reply can carry exit code 0 and the stop notice
  // together.
  while (out.fd.get() >= 0 || err.fd.get() >= 0 || !exited) {
    auto now = Clock::now();
    if (!killed && now >= deadline) {
      ::kill(-pid, SIGKILL);
      killed = true;
      drain_until = now + kDrainAfterKill;
    }
    if (drain_until && now >= *drain_until) break;
    auto until = drain_until ? *drain_until : deadline;
    // A remainder of 0.4 ms would be cut to 0 and make the loop spin, hence at least 1 ms.
    int wait_ms = static_cast<int>(std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));

    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    // Parallel to fds; the slot of the process descriptor stays null, so the read loop skips it.
    Stream* owners[3] = {};
    for (Stream* s : {&out, &err}) {
      if (s->fd.get() < 0) continue;
      fds[n] = {s->fd.get(), POLLIN, 0};
      owners[n++] = s;
    }
    bool watch_exit = !exited && pidfd.get() >= 0;
    if (watch_exit) fds[n++] = {pidfd.get(), POLLIN, 0};
    if (!watch_exit && !exited)
      wait_ms = std::min(wait_ms, 20);  // no process descriptor: poll the shell
    int ready = ::poll(fds.data(), n, wait_ms);
    if (ready < 0 && errno != EINTR) {
      int e = errno;
      ::kill(-pid, SIGKILL);
      reap(0);
      return fail(os_error_text(e));
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and only read
      // then shows the end of file.
      if (!fds[i].revents) continue;
      if (!owners[i]) continue;
      char chunk[65536];
      ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0)
        append_capped(*owners[i], chunk, static_cast<size_t>(got), options.output_cap);
      else if (got == 0 || errno != EINTR)
        owners[i]->fd.reset();
    }
    if (!exited) reap(WNOHANG);
  }
  // Reached when the drain limit ended the loop before the shell was reaped; the blocking wait
  // after SIGKILL leaves no zombie.
  if (!exited) {
    ::kill(-pid, SIGKILL);
    reap(0);
  }

  RunTerminalCommandResponse reply;
  reply.stdout_text = finish(out);
  reply.stderr_text = finish(err);
  // "exit 3" gives 3, a shell ended by a signal gives -1, and a failed exec shows up as 127.
  reply.exit_code = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (killed)
    reply.stderr_text +=
        fmt::format("\n[command stopped after {} s without finishing]\n",
                    std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count());
  return reply;
}

}  // namespace lorvo::system::terminal
