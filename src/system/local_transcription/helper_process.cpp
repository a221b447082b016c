/*
 * Starts a helper program and follows it to its end on a detached thread of its own. That thread
 * opens the pipes, forks, and tells spawn through a promise whether exec worked; it then hands
 * output lines to the callbacks, waits for the exit and reports it. The mutex guards exited_ and
 * ended_, which kill, exited and wait_ended read from other threads. Callbacks run on the watching
 * thread without that lock held.
 */
#include "system/local_transcription/helper_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

namespace lorvo::system::local_transcription {
namespace {

constexpr int kPollMs = 200;
constexpr size_t kMaxLine = 1 << 20;  // a longer run without a line feed is cut into lines

std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::strerror(error), error);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Splits a byte stream into lines and hands each to `emit`.
class LineSplitter {
 public:
  // Keeps a reference, so the function must outlive the splitter's last feed or finish.
  explicit LineSplitter(const std::function<void(const std::string&)>& emit) : emit_(emit) {}

  void feed(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        flush();
        continue;
      }
      pending_ += data[i];
      if (pending_.size() >= kMaxLine) flush();
    }
  }

  void finish() {
    // A last line without a line feed is still handed on.
    if (!pending_.empty()) flush();
  }

 private:
  void flush() {
    if (emit_) emit_(pending_);
    pending_.clear();
  }
  const std::function<void(const std::string&)>& emit_;
  std::string pending_;
};

// Reads what `fd` has now. Returns false at end of file or on an error.
bool drain(int fd, LineSplitter& lines, std::string& error) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      lines.feed(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // Relies on the descriptor being non-blocking, as watch sets it; a blocking read would hold up
    // the other pipe.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    error = os_error(errno);
    return false;
  }
}

// Runs in the forked child until exec; only async-signal-safe calls.
[[noreturn]] void exec_child(pid_t parent, int in_fd, int out_fd, int err_fd, int report_fd,
                             const char* path, char* const* argv, char* const* envp) {
  // The death signal is not sent for a parent that died before prctl, so the parent's pid is
  // compared afterwards.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) {
    int e = errno;
    (void)!write(report_fd, &e, sizeof e);
    _exit(127);
  }
  // A signal mask and ignored signals survive exec, so the mask is emptied and SIGPIPE set back to
  // its default for the helper.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // Nothing the application holds open leaks into the helper.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(path, argv, envp);
  int e = errno;
  (void)!write(report_fd, &e, sizeof e);
  _exit(127);
}

}  // namespace

Result<std::shared_ptr<HelperProcess>> HelperProcess::spawn(const std::filesystem::path& executable,
                                                            std::vector<std::string> environment,
                                                            ProcessEvents events) {
  std::shared_ptr<HelperProcess> self(new HelperProcess());
  self->events_ = std::move(events);
  auto started = std::make_shared<std::promise<Result<pid_t>>>();
  auto result = started->get_future();

  // The fork must happen on a thread that lasts as long as the helper: Linux sends the
  // parent-death signal when the forking thread ends, not only when the whole process does.
  // Capturing self keeps the object alive even if the caller drops it.
  std::thread watcher(
      [self, started, path = executable.string(), environment = std::move(environment)]() mutable {
        pthread_setname_np(pthread_self(), "helper-watch");
        int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
            pipe2(report, O_CLOEXEC) != 0) {
          int e = errno;
          for (int* fd : {&in, &out[0], &out[1], &err[0], &err[1], &report[0], &report[1]})
            close_fd(*fd);
          started->set_value(fail(os_error(e)));
          return;
        }
        // Both arrays are built before fork, since the child of a threaded process must not
        // allocate.
        std::vector<char*> argv{path.data(), nullptr};
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        const pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0)
          exec_child(parent, in, out[1], err[1], report[1], path.c_str(), argv.data(), envp.data());
        int fork_error = errno;
        // The parent's write ends must go, or the reads of the report and the output would never
        // see end of file.
        close_fd(in);
        close_fd(out[1]);
        close_fd(err[1]);
        close_fd(report[1]);
        if (pid < 0) {
          for (int* fd : {&out[0], &err[0], &report[0]}) close_fd(*fd);
          started->set_value(fail(os_error(fork_error)));
          return;
        }
        int exec_error = 0;
        ssize_t n;
        do {
          // Blocks until exec settles: success closes the pipe's last write end and gives 0 bytes,
          // failure gives the whole errno value.
          n = ::read(report[0], &exec_error, sizeof exec_error);
        } while (n < 0 && errno == EINTR);
        close_fd(report[0]);
        if (n == static_cast<ssize_t>(sizeof exec_error)) {
          // Reaps the child that never became the helper; no event is sent for it.
          waitpid(pid, nullptr, 0);
          close_fd(out[0]);
          close_fd(err[0]);
          started->set_value(fail(os_error(exec_error)));
          return;
        }
        // Set before the promise, so a caller that gets the object can already use kill.
        self->pid_ = pid;
        if (self->events_.on_spawn) self->events_.on_spawn(static_cast<uint32_t>(pid));
        started->set_value(pid);
        self->watch(out[0], err[0]);
      });
  watcher.detach();  // it ends with the process it follows

  auto pid = result.get();
  if (!pid) return fail(pid.error());
  return self;
}

void HelperProcess::watch(int out_fd, int err_fd) {
  fcntl(out_fd, F_SETFL, fcntl(out_fd, F_GETFL) | O_NONBLOCK);
  fcntl(err_fd, F_SETFL, fcntl(err_fd, F_GETFL) | O_NONBLOCK);
  LineSplitter out_lines(events_.on_stdout), err_lines(events_.on_stderr);
  auto report_error = [&](const std::string& message) {
    if (events_.on_error) events_.on_error(message);
  };

  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out_fd, POLLIN, 0};
    if (err_open) fds[count++] = {err_fd, POLLIN, 0};
    int ready = ::poll(fds, count, kPollMs);
    // An interrupted poll goes on to the drains, which return at once when a pipe is empty.
    if (ready < 0 && errno != EINTR) {
      report_error(os_error(errno));
      break;
    }
    std::string error;
    if (out_open && !drain(out_fd, out_lines, error)) out_open = false;
    if (err_open && !drain(err_fd, err_lines, error)) err_open = false;
    if (!error.empty()) report_error(error);
    if (ready != 0) continue;
    // Quiet pipes: a process that ended while something it started still
    // holds them must not keep us waiting.
    siginfo_t info{};
    // WNOWAIT leaves the process unreaped for the waitid below; si_pid stays 0 while it still
    // runs.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      std::string ignored;
      if (out_open) drain(out_fd, out_lines, ignored);
      if (err_open) drain(err_fd, err_lines, ignored);
      break;
    }
  }
  out_lines.finish();
  err_lines.finish();
  ::close(out_fd);
  ::close(err_fd);

  std::optional<int> code, signal;
  siginfo_t info{};
  int rc;
  do {
    // Pipes can close before the process ends, so this blocks until it does.
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    report_error(os_error(errno));
    std::lock_guard lock(mutex_);
    exited_ = true;
  } else {
    if (info.si_code == CLD_EXITED) {
      // Exit status 3 gives code 3 and no signal; a SIGKILL gives signal 9 and no code.
      code = info.si_status;
    } else {
      signal = info.si_status;
    }
    {
      // Set before waitpid frees the pid, and kill checks it under the same lock, so the signal
      // cannot reach another process that was given the same number.
      std::lock_guard lock(mutex_);
      exited_ = true;
    }
    waitpid(pid_, nullptr, 0);
    if (events_.on_exit) events_.on_exit(code, signal);
  }
  if (events_.on_end) events_.on_end();
  {
    // Set after on_exit and on_end returned, so wait_ended answering true means both are done.
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ended_cv_.notify_all();
  events_ = {};  // drop what the callbacks hold
}

Status HelperProcess::kill() {
  std::lock_guard lock(mutex_);
  // A helper that already ended counts as success.
  if (exited_) return {};
  if (::kill(pid_, SIGKILL) != 0) return fail(os_error(errno));
  return {};
}

bool HelperProcess::exited() const {
  std::lock_guard lock(mutex_);
  return exited_;
}

bool HelperProcess::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ended_cv_.wait_for(lock, timeout, [&] { return ended_; });
}

}  // namespace lorvo::system::local_transcription
