// The GTK target application as a test sees it: started with options,
// waited for until its window is active, driven one command line at a time
// (see tests/env/target_app.c for the commands), stopped with its test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Starts a program as a child process with its standard input and output on two pipes, and trades
// newline-terminated commands and answers with it. The constructor spawns it, wait_ready takes the
// first line it prints, and command writes one line and reads one back through read_line. Answers
// carry no tag, so order is what pairs them: wait_ready has to come before the first command, or
// "ready" would be taken for that command's answer. The destructor ends the child through stop.
extern char** environ;

namespace lorvo::testing {

class TargetApp {
 public:
  // Another program that speaks the same commands (the Qt target,
  // tests/env/qt_target.py).
  struct Program {
    std::string path;
  };
  static Program qt_target() { return {LORVO_TEST_SOURCE_DIR "/env/qt_target.py"}; }

  explicit TargetApp(std::vector<std::string> options = {})
      : TargetApp(Program{LORVO_TARGET_APP}, std::move(options)) {}

  TargetApp(Program program, std::vector<std::string> options) {
    int in[2], out[2];
    // O_CLOEXEC keeps these descriptors out of the child except for the two copies made by dup2
    // below, which lose the flag. If the child inherited in[1], it would hold its own input open
    // and never see the end of it when stop closes to_app_.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    std::vector<std::string> args{program.path};
    args.insert(args.end(), options.begin(), options.end());
    // The pointers lead into the strings of args, so args must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here so that it holds the last copy of out[1]; read then reports
    // the end of the stream once the child is gone.
    close(in[0]);
    close(out[1]);
    to_app_ = in[1];
    from_app_ = out[0];
    if (pid_ < 0) throw std::runtime_error("cannot start the target application");
  }

  ~TargetApp() { stop(); }
  TargetApp(const TargetApp&) = delete;
  TargetApp& operator=(const TargetApp&) = delete;

  pid_t pid() const { return pid_; }

  // True once the window is active (the app says "ready").
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto line = read_line(limit);
    return line && *line == "ready";
  }

  // Sends one command and returns its one-line answer ("" when none came).
  std::string command(const std::string& line,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string text = line + "\n";
    if (write(to_app_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    return read_line(limit).value_or("");
  }

  // The text of a widget as the application itself holds it.
  std::string text_of(const std::string& widget) {
    std::string reply = command("get " + widget);
    // Any reply without the "text " prefix, an empty one included, comes back in a marked form, so
    // a failed comparison shows what the application said.
    return reply.rfind("text ", 0) == 0 ? unescape(reply.substr(5)) : "<no answer: " + reply + ">";
  }

  void focus(const std::string& widget) {
    command("focus " + widget);
    // Let the focus change reach the accessibility tree.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  void suspend() { kill(pid_, SIGSTOP); }
  void resume() { kill(pid_, SIGCONT); }

  void stop() {
    if (pid_ <= 0) return;
    // A child stopped by suspend could not react to the end of its input, so it is continued
    // before the pipe closes.
    kill(pid_, SIGCONT);
    close(to_app_);
    // Fifty tries 20 ms apart give the child about a second to leave by itself; after that it is
    // killed and reaped. Setting pid_ to -1 makes a second stop return at once, so the descriptors
    // are closed only once.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    close(from_app_);
  }

  static std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\\')
        out += "\\\\";
      else if (c == '\n')
        out += "\\n";
      else if (c == '\t')
        out += "\\t";
      else
        out += c;
    }
    return out;
  }

  static std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      // A backslash at the very end has nothing to escape and is kept as it is.
      if (text[i] != '\\' || i + 1 == text.size()) {
        out += text[i];
        continue;
      }
      char c = text[++i];
      // Both characters of a pair are consumed together, so an escaped backslash followed by n
      // gives a backslash and the letter n, not a line break.
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
  }

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      // The buffer is searched before polling because one read can bring several lines: after
      // "ready\ntext x\n" the second call answers "text x" without touching the pipe.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{from_app_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(from_app_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_app_ = -1;
  int from_app_ = -1;
  std::string buffer_;
};

// Polls `condition` until it holds or `limit` passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check catches a condition that came true during the final sleep, and makes a zero
  // limit still test it once.
  return condition();
}

}  // namespace lorvo::testing
