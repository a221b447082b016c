// The X11 listener loop run inside the test process on its two descriptors:
// the test plays the application, reading the event lines and writing the
// combinations lines.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/x11_keyboard_listener.h"

namespace lorvo::testing::keyboard {

class ListenerLoopRun {
 public:
  ListenerLoopRun() {
    int events[2], combos[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, events) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, combos) != 0)
      throw std::runtime_error("socketpair failed");
    app_events_ = events[0];
    child_events_ = events[1];
    app_combos_ = combos[0];
    child_combos_ = combos[1];
    platform::linux_x11::ListenerLoopOptions options;
    options.on_combos_applied = [this](const platform::keyboard::Combos&, size_t grabs) {
      std::lock_guard lock(mutex_);
      ++applied_;
      last_grabs_ = grabs;
      cv_.notify_all();
    };
    thread_ = std::thread([this, options] {
      auto result = platform::linux_x11::run_listener_loop(child_events_, child_combos_, options);
      std::lock_guard lock(mutex_);
      ended_ = true;
      result_ = result ? "" : result.error();
      cv_.notify_all();
    });
  }

  ~ListenerLoopRun() {
    close_application_end();
    thread_.join();
    ::close(app_combos_);
    ::close(child_events_);
    ::close(child_combos_);
  }

  // Sends a combinations line and waits until the loop applied it; answers
  // the number of grabs the server accepted.
  size_t send_combos(const std::string& line) {
    std::unique_lock lock(mutex_);
    size_t before = applied_;
    std::string text = line + "\n";
    EXPECT_EQ(::write(app_combos_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return applied_ > before; }))
        << "combinations not applied: " << line;
    return last_grabs_;
  }

  // Writes a line that the loop will not apply (blank or malformed).
  void send_raw(const std::string& text) {
    EXPECT_EQ(::write(app_combos_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  size_t applied_count() {
    std::lock_guard lock(mutex_);
    return applied_;
  }

  // Event lines up to and without the first one that contains `stop`.
  std::vector<std::string> lines_until(const std::string& stop) {
    std::vector<std::string> lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t end;
      while ((end = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.find(stop) != std::string::npos) return lines;
        lines.push_back(line);
      }
      pollfd fd{app_events_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(app_events_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    ADD_FAILURE() << "no event line with " << stop;
    return lines;
  }

  void close_application_end() {
    if (app_events_ >= 0) ::close(app_events_);
    app_events_ = -1;
  }

  // Waits for the loop to end and answers its error text ("" on success).
  std::optional<std::string> wait_end() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_; })) return std::nullopt;
    return result_;
  }

 private:
  int app_events_ = -1, child_events_ = -1, app_combos_ = -1, child_combos_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t applied_ = 0;
  size_t last_grabs_ = 0;
  bool ended_ = false;
  std::string result_;
  std::string buffer_;
};

}  // namespace lorvo::testing::keyboard
