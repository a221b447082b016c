/*
 * Runs helper programs and turns their pipes and exit into events on the asio runtime. spawn
 * creates three pipes, starts the program, opens a pidfd for it and hands the descriptors to a
 * Process, whose start() begins two read loops and one wait for the exit. Those handlers run on
 * one strand, which orders the events and protects most of the state without a lock. The
 * termination event needs both the exit and the end of both output pipes, whichever comes last.
 */
#include "framework/plugins/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace lorvo::framework::child_process {
namespace {

namespace asio = boost::asio;
using Descriptor = asio::posix::stream_descriptor;

// How long output is still accepted after the exit when another process keeps a pipe open.
constexpr auto kOutputGrace = std::chrono::milliseconds(200);

// A pidfd refers to this very process, so a signal sent through it cannot hit a later process that
// got the same number. It also becomes readable at the exit, which lets asio wait for it.
int pidfd_open(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
int pidfd_send_signal(int fd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

std::string errno_text(const char* what, int err) {
  return fmt::format("{}: {}", what, std::strerror(err));
}

// The map gives one value per name, with `extra` winning: `A=1` from the environment and `A=2`
// from the options yield just `A=2`. Splitting at the first `=` keeps later ones in the value.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Pending handlers hold a shared pointer to the object, so it outlives a dropped handle until the
// process has ended and its output is finished.
class Process final : public Child, public std::enable_shared_from_this<Process> {
 public:
  Process(app::Runtime& runtime, pid_t pid, int pidfd, int in, int out, int err,
          EventHandler handler)
      : strand_(asio::make_strand(runtime.io())),
        pid_(pid),
        pidfd_(pidfd),
        stdin_(strand_, in),
        stdout_(strand_, out),
        stderr_(strand_, err),
        exit_(strand_, dup(pidfd)),
        grace_(strand_),
        handler_(std::move(handler)) {}

  // exit_ owns a duplicate of the pidfd and closes that itself; this one serves kill() and reap()
  // and is closed here.
  ~Process() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  // Separate from the constructor because shared_from_this needs an owning shared_ptr. Posting to
  // the strand keeps the first handlers from running beside this setup.
  void start() {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
      self->read(self->stdout_, self->out_buffer_, Event::Kind::kStdout);
      self->read(self->stderr_, self->err_buffer_, Event::Kind::kStderr);
      self->exit_.async_wait(Descriptor::wait_read,
                             [self](boost::system::error_code) { self->reap(); });
    });
  }

  pid_t pid() const override { return pid_; }

  // May be called from another thread than the strand's, hence the lock around reaped_. The end is
  // reported through reap(), not from here.
  Status kill() override {
    std::lock_guard lock(mutex_);
    if (reaped_) return fail("the process has already ended");
    if (pidfd_send_signal(pidfd_, SIGKILL) != 0)
      return fail(errno_text("Failed to kill the process", errno));
    return {};
  }

  Status write_stdin(const std::string& data) override {
    auto self = shared_from_this();
    // async_write does not copy its buffer, so the data must live until the completion handler is
    // done.
    auto copy = std::make_shared<std::string>(data);
    asio::post(strand_, [self, copy] {
      // Data posted after the exit is dropped, as reap() has closed the pipe. The returned status
      // therefore does not tell whether the bytes arrived.
      if (!self->stdin_.is_open()) return;
      asio::async_write(self->stdin_, asio::buffer(*copy),
                        [self, copy](boost::system::error_code ec, size_t) {
                          if (ec) self->stdin_.close(ec);
                        });
    });
    return {};
  }

 private:
  // Reads one chunk, sends the complete lines and calls itself again until the pipe ends or is
  // closed. `pending` carries an unfinished line between reads: `ab\r\ncd` sends `ab` and keeps
  // `cd`, and a following `ef\n` sends `cdef`. Both references point at members, kept alive by
  // `self`.
  void read(Descriptor& pipe, std::string& pending, Event::Kind kind) {
    auto self = shared_from_this();
    auto chunk = std::make_shared<std::array<char, 8192>>();
    pipe.async_read_some(asio::buffer(*chunk), [self, &pipe, &pending, kind, chunk](
                                                   boost::system::error_code ec, size_t n) {
      // Bytes are taken before `ec` is looked at, so data that comes with an error is not lost.
      pending.append(chunk->data(), n);
      size_t start = 0, nl;
      while ((nl = pending.find('\n', start)) != std::string::npos) {
        std::string line = pending.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        self->send({kind, std::move(line), {}, {}});
        start = nl + 1;
      }
      pending.erase(0, start);
      if (!ec) {
        self->read(pipe, pending, kind);
        return;
      }
      // The last line may lack a line feed; it is sent before the pipe counts as closed, and so
      // before the termination event.
      if (!pending.empty()) self->send({kind, std::exchange(pending, {}), {}, {}});
      ++self->closed_pipes_;
      self->maybe_finish();
    });
  }

  // Runs when the pidfd turns readable, so waitid finds an ended process and does not block. It
  // collects the exit status, which also removes the zombie. si_status holds the exit code for
  // CLD_EXITED and the signal number otherwise.
  void reap() {
    siginfo_t info{};
    if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED) != 0) {
      error_ = errno_text("Failed to wait for the process", errno);
    } else if (info.si_code == CLD_EXITED) {
      code_ = info.si_status;
    } else {
      signal_ = info.si_status;
    }
    {
      std::lock_guard lock(mutex_);
      reaped_ = true;
    }
    boost::system::error_code ignored;
    stdin_.close(ignored);
    exit_.close(ignored);
    exited_ = true;
    maybe_finish();
    // Both pipes had already ended, so no grace period is needed.
    if (finished_) return;
    // A process it started may still hold the pipes open; what it writes
    // after a short grace no longer belongs to this process.
    auto self = shared_from_this();
    grace_.expires_after(kOutputGrace);
    grace_.async_wait([self](boost::system::error_code) {
      boost::system::error_code ec;
      // Closing cancels the outstanding reads; their handlers then run with an error, count the
      // pipes as closed and let maybe_finish send the last event.
      self->stdout_.close(ec);
      self->stderr_.close(ec);
    });
  }

  // Output first, then the end: the termination event is the last one.
  void maybe_finish() {
    // Called from both read loops and from reap(), in whatever order they end. finished_ keeps the
    // final event from going out twice.
    if (!exited_ || closed_pipes_ < 2 || finished_) return;
    finished_ = true;
    if (error_)
      send({Event::Kind::kError, *error_, {}, {}});
    else
      send({Event::Kind::kTerminated, {}, code_, signal_});
  }

  void send(Event event) {
    // Callers leave the pid at its default, as it is filled in here.
    event.pid = pid_;
    try {
      handler_(event);
    } catch (...) {
      // A failing consumer must not stop the process's bookkeeping.
    }
  }

  // The descriptors and the timer are built on this strand, so their handlers do not overlap.
  // Buffers, counters and the exit status rely on that.
  asio::strand<asio::io_context::executor_type> strand_;
  pid_t pid_;
  int pidfd_;
  Descriptor stdin_, stdout_, stderr_, exit_;
  asio::steady_timer grace_;
  EventHandler handler_;
  std::string out_buffer_, err_buffer_;
  int closed_pipes_ = 0;
  bool exited_ = false, finished_ = false;
  std::optional<int> code_, signal_;
  std::optional<std::string> error_;
  // Guards reaped_, which kill() reads outside the strand.
  std::mutex mutex_;
  bool reaped_ = false;
};

}  // namespace

// A failure at a given step closes the descriptors opened so far. From the Process constructor on,
// the object owns the parent's pipe ends and the pidfd.
Result<std::shared_ptr<Child>> spawn(app::Runtime& runtime, SpawnOptions options,
                                     EventHandler on_event) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these ends out of other programs started meanwhile. The dup2 actions below
  // produce descriptors 0, 1 and 2 without that flag, so the child keeps its own three.
  if (pipe2(in, O_CLOEXEC) != 0) return fail(errno_text("Failed to create a pipe", errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return fail(errno_text("Failed to create a pipe", errno));
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return fail(errno_text("Failed to create a pipe", errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> args{options.program.string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  // argv and envp point into the strings of `args` and `env`, which must not change until
  // posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = merged_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, options.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child's ends are closed in the parent next. A write end left open here would keep the
  // output pipes from ever reporting their end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  // posix_spawn returns the error code itself, so `rc` is used and not errno.
  if (rc != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return fail(
        errno_text(fmt::format("Failed to start {}", options.program.string()).c_str(), rc));
  }
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    // Saved first, since the cleanup calls may overwrite errno. Without a pidfd the exit could not
    // be followed, so the child is killed and waited for.
    int e = errno;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return fail(errno_text("Failed to follow the process", e));
  }
  auto process =
      std::make_shared<Process>(runtime, pid, pidfd, in[1], out[0], err[0], std::move(on_event));
  process->start();
  return std::static_pointer_cast<Child>(process);
}

// Accepts a bare file name, so the result lies directly in the executable's folder: `tool` beside
// `/opt/app/main` gives `/opt/app/tool`.
Result<std::filesystem::path> resolve_helper(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return fail(fmt::format("invalid helper name `{}`", name));
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("Failed to find the running executable: {}", ec.message()));
  auto path = exe.parent_path() / name;
  if (access(path.c_str(), X_OK) != 0)
    return fail(fmt::format("helper executable not found: {}", path.string()));
  return path;
}

}  // namespace lorvo::framework::child_process
