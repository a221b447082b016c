// A PulseAudio daemon of a test's own, so a test can add, rank and remove
// sources and sinks without disturbing the shared test desktop: the daemon
// runs in a temporary folder with only the modules the test loads, and is
// stopped with the fixture. Pipe sources are fed from the test through
// PipeFeeder, in real time or at once; a SourceListener keeps a pipe source
// running between recordings, as a real capture device does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utils/logging.h"

extern char** environ;

namespace lorvo::testing {

// Runs a shell command and gives its standard output.
inline std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed: " + command);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int status = pclose(pipe);
  if (status != 0)
    throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
  return out;
}

// Starts a program with extra environment variables and its output sent to a
// file; gives its pid.
inline pid_t spawn_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env,
                           const std::string& output_file) {
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy(argv);
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, (output_file + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

inline void stop_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

class PrivatePulse {
 public:
  PrivatePulse() {
    char tmpl[] = "/tmp/lorvo-pulse.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/runtime");
    chmod((dir_ + "/runtime").c_str(), 0700);
    server_ = "unix:" + dir_ + "/native";
    pid_ =
        spawn_process({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--log-target=stderr", "-L",
                       "module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native"},
                      // No session bus: the desktop's daemon owns the server name there.
                      {"XDG_RUNTIME_DIR=" + dir_ + "/runtime", "HOME=" + dir_,
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-bus"},
                      dir_ + "/pulse.log");
    for (int i = 0; i < 200; ++i) {
      if (std::system(("PULSE_SERVER=" + server_ + " pactl info >/dev/null 2>&1").c_str()) == 0)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("the private PulseAudio daemon did not start");
  }

  ~PrivatePulse() {
    stop_process(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  const std::string& server() const { return server_; }
  const std::string& dir() const { return dir_; }
  // Points this process's audio (the default host, the feedback output and
  // the volume) at this daemon; call before the first use of any of them.
  void use_for_process() const { setenv("PULSE_SERVER", server_.c_str(), 1); }

  std::string pactl(const std::string& args) const {
    return run_shell("PULSE_SERVER='" + server_ + "' pactl " + args + " 2>&1");
  }

  // Runs a client tool of the daemon (pacat, paplay...) with `producer`'s
  // output as its input.
  std::string run_client(const std::string& producer, const std::string& args,
                         const std::string& tool) const {
    return run_shell(producer + " | PULSE_SERVER='" + server_ + "' " + tool + " " + args + " 2>&1");
  }

  // Loads a module and gives its index.
  unsigned load(const std::string& module_and_args) const {
    return std::stoul(pactl("load-module " + module_and_args));
  }
  void unload(unsigned index) const { pactl("unload-module " + std::to_string(index)); }

  // A pipe source and the path of its FIFO.
  std::string add_pipe_source(const std::string& name, const std::string& description,
                              const std::string& format, unsigned rate, unsigned channels,
                              unsigned* module = nullptr) const {
    std::string fifo = dir_ + "/" + name + ".fifo";
    unsigned index =
        load("module-pipe-source source_name=" + name + " file=" + fifo + " format=" + format +
             " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
             " source_properties=device.description=" + description);
    if (module) *module = index;
    return fifo;
  }

  unsigned add_null_sink(const std::string& name, const std::string& description) const {
    return load("module-null-sink sink_name=" + name +
                " sink_properties=device.description=" + description);
  }

 private:
  std::string dir_;
  std::string server_;
  pid_t pid_ = -1;
};

// Writes raw PCM into a pipe source's FIFO on a thread of its own, paced in
// real time (`bytes_per_second`) or at once (0).
class PipeFeeder {
 public:
  PipeFeeder(const std::string& fifo, std::vector<uint8_t> data, size_t bytes_per_second,
             size_t frame_bytes)
      : thread_([this, fifo, data = std::move(data), bytes_per_second, frame_bytes] {
          int fd = ::open(fifo.c_str(), O_WRONLY);
          if (fd < 0) return;
          size_t step =
              bytes_per_second
                  ? std::max<size_t>(frame_bytes, bytes_per_second / 50 / frame_bytes * frame_bytes)
                  : data.size();
          auto next = std::chrono::steady_clock::now();
          for (size_t at = 0; at < data.size() && !stop_; at += step) {
            size_t n = std::min(step, data.size() - at);
            if (::write(fd, data.data() + at, n) < 0) break;
            if (bytes_per_second) {
              next += std::chrono::microseconds(n * 1000000 / bytes_per_second);
              std::this_thread::sleep_until(next);
            }
          }
          ::close(fd);
          done_ = true;
        }) {}

  ~PipeFeeder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Bytes written into a FIFO that its reader has not taken yet.
inline int fifo_backlog(const std::string& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  int queued = -1;
  if (::ioctl(fd, FIONREAD, &queued) < 0) queued = -1;
  ::close(fd);
  return queued;
}

// Waits until the FIFO's reader has taken everything written into it; false
// when it still holds data after `ms`.
inline bool wait_until_drained(const std::string& fifo, int ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (fifo_backlog(fifo) == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A listener that records a source for as long as it lives and throws the
// audio away. A pipe source reads its FIFO only while some stream records, so
// without one, what is written between recordings waits in the FIFO and
// reaches the next recording at once; with one it is read and dropped as it
// comes, as a real device's audio is when nobody records.
class SourceListener {
 public:
  SourceListener(const PrivatePulse& pulse, const std::string& source) {
    pid_ = spawn_process({"sh", "-c", "exec parec --device='" + source + "' --raw >/dev/null"},
                         {"PULSE_SERVER=" + pulse.server()},
                         pulse.dir() + "/listener-" + source + ".log");
    for (int i = 0; i < 200; ++i) {
      if (!pulse.pactl("list source-outputs short").empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop_process(pid_);
    throw std::runtime_error("the listener of " + source + " did not start");
  }
  ~SourceListener() { stop_process(pid_); }
  SourceListener(const SourceListener&) = delete;
  SourceListener& operator=(const SourceListener&) = delete;

 private:
  pid_t pid_ = -1;
};

// Keeps the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    id_ = logging::add_sink([this](const std::string& line, const logging::Record&) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { logging::remove_sink(id_); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that contain `text`.
  size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  bool wait_for(const std::string& text, int ms = 5000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (count(text) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int id_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The desktop's spoken sentence (16 kHz mono s16le), or made here with
// espeak-ng and sox when the test runs outside the desktop.
inline std::vector<int16_t> speech_samples() {
  std::string path;
  if (const char* desktop = std::getenv("LORVO_TEST_DESKTOP"))
    path = std::string(desktop) + "/speech.raw";
  if (path.empty() || !std::filesystem::exists(path)) {
    path = std::filesystem::temp_directory_path() /
           ("lorvo-speech-" + std::to_string(getpid()) + ".raw");
    run_shell(std::string(LORVO_TEST_SOURCE_DIR) + "/env/make-speech '" + path + "'");
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

inline std::vector<uint8_t> as_bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

}  // namespace lorvo::testing
