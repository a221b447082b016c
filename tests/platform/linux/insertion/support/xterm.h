// A real xterm for the tests, running `cat` into a file with the terminal in
// non-canonical mode, so every byte the terminal hands its program (pasted
// text, a ^V control character) lands in the file at once. Started with its
// test, its window active, and killed with it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/insertion/support/in_front.h"

extern char** environ;

namespace lorvo::testing {

class RealXterm {
 public:
  explicit RealXterm(std::filesystem::path output) : output_(std::move(output)) {
    std::filesystem::remove(output_);
    std::string program = "stty -icanon -echo; exec cat > '" + output_.string() + "'";
    std::vector<std::string> args{"xterm", "-e", "sh", "-c", program};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start xterm");
  }

  ~RealXterm() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  RealXterm(const RealXterm&) = delete;
  RealXterm& operator=(const RealXterm&) = delete;

  // True once xterm's window is the active one and its program runs.
  bool wait_active(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until_in_front(pid_, output_, limit);
  }

  // What the terminal's program has received.
  std::string received() const {
    std::ifstream in(output_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

}  // namespace lorvo::testing
