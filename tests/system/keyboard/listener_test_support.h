// Observers for tests of the keyboard listener's supervisor: the children's
// error stream, the application's log, the "keys_held" events of a fake
// application, the processes this test program started, and small shell
// scripts that stand in for a child.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_app.h"
#include "utils/logging.h"

namespace lorvo::testing::keyboard {

using namespace std::chrono_literals;

// Waits up to `limit` for `done`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Text accumulated by a reader thread, waited on.
class TextTap {
 public:
  void append(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ += text;
    cv_.notify_all();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return text_.size();
  }
  // Waits for `needle` at or after `from`; answers its end position.
  std::optional<size_t> wait_for(const std::string& needle, size_t from = 0,
                                 std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    size_t at = std::string::npos;
    cv_.wait_for(lock, limit, [&] {
      at = text_.find(needle, std::min(from, text_.size()));
      return at != std::string::npos;
    });
    if (at == std::string::npos) return std::nullopt;
    return at + needle.size();
  }
  size_t count(const std::string& needle) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1))
      ++n;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string text_;
};

// A pipe handed to the children as their error stream.
class StderrTap : public TextTap {
 public:
  StderrTap() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
    reader_ = std::thread([this] {
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(read_, chunk, sizeof chunk)) > 0)
        append(std::string(chunk, static_cast<size_t>(n)));
    });
  }
  ~StderrTap() {
    ::close(write_);
    reader_.join();
    ::close(read_);
  }
  int fd() const { return write_; }

 private:
  int read_, write_;
  std::thread reader_;
};

// The application's log lines while it lives.
class LogTap : public TextTap {
 public:
  LogTap()
      : id_(logging::add_sink(
            [this](const std::string& line, const logging::Record&) { append(line + "\n"); })) {}
  ~LogTap() { logging::remove_sink(id_); }

 private:
  int id_;
};

// Executable scripts in a temporary folder.
class Scripts {
 public:
  Scripts() {
    char pattern[] = "/tmp/lorvo-keyboard-test.XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  ~Scripts() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string add(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }

 private:
  std::string dir_;
};

// The processes this test program started that are still running.
inline std::vector<pid_t> running_children() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::string(entry->d_name) + "/status");
    std::string line, state;
    pid_t parent = 0;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0) state = line;
      if (line.rfind("PPid:", 0) == 0) parent = std::atoi(line.c_str() + 5);
    }
    if (parent == ::getpid() && state.find("zombie") == std::string::npos) children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

// The "keys_held" payloads emitted from index `from` on, as JSON texts.
inline std::vector<std::string> keys_held_since(const FakeApp& app, size_t from = 0) {
  std::vector<std::string> out;
  auto events = app.events();
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].event == "keys_held") out.push_back(events[i].payload.dump());
  return out;
}

// Waits until a "keys_held" with this payload was emitted at or after `from`.
inline bool saw_keys_held(const FakeApp& app, const std::string& payload, size_t from = 0) {
  return eventually([&] {
    auto held = keys_held_since(app, from);
    return std::find(held.begin(), held.end(), payload) != held.end();
  });
}

}  // namespace lorvo::testing::keyboard
