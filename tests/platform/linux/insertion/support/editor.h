// A real Emacs (GTK) or gvim for the tests, editing an empty buffer ready for
// typed text (gvim in insert mode), with a timer of the editor's own that
// writes the buffer to a file every 100 ms, so a test reads what the editor
// holds. Started with its test, its window active, and killed with it.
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

enum class Editor { kEmacs, kGvim };

class RealEditor {
 public:
  RealEditor(Editor editor, std::filesystem::path folder)
      : editor_(editor), dump_(folder / "buffer-dump") {
    std::filesystem::create_directories(folder);
    std::filesystem::remove(dump_);
    auto file = (folder / "notes.txt").string();
    std::vector<std::string> args;
    if (editor == Editor::kEmacs) {
      args = {"emacs",
              "-Q",
              "--no-splash",
              file,
              "--eval",
              "(run-with-timer 0 0.1 (lambda () (let ((coding-system-for-write 'utf-8-unix)) "
              "(with-current-buffer \"notes.txt\" (write-region nil nil \"" +
                  dump_.string() + "\" nil 'silent)))))"};
    } else {
      // Debian's system vimrc maps Shift+Insert to the middle-button paste
      // of PRIMARY, as gvim users have it. No swap file: one left by a killed run would stop the
      // next at a prompt.
      args = {"gvim",
              "-f",
              "-n",
              "-N",
              "-i",
              "NONE",
              "--cmd",
              "set encoding=utf-8",
              "-c",
              "call timer_start(100, {-> writefile(getline(1, '$'), '" + dump_.string() +
                  "', 'b')}, {'repeat': -1})",
              "-c",
              "startinsert",
              file};
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + args[0]);
  }

  ~RealEditor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  RealEditor(const RealEditor&) = delete;
  RealEditor& operator=(const RealEditor&) = delete;

  // True once the editor's window is the active one and its timer runs.
  bool wait_active(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait_until_in_front(pid_, dump_, limit);
  }

  // What the editor's buffer holds (as of its last write, at most 100 ms ago).
  std::string buffer() const {
    std::ifstream in(dump_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const char* name() const { return editor_ == Editor::kEmacs ? "Emacs" : "gvim"; }

 private:
  Editor editor_;
  std::filesystem::path dump_;
  pid_t pid_ = -1;
};

}  // namespace lorvo::testing
