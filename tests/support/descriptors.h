// This test process's open descriptors: how many there are, a scope with a
// lower soft limit, and a filler that takes every descriptor left, so a
// listener in the process meets "Too many open files" on its next accept.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace lorvo::testing {

// Open descriptors of process `pid` ("self" for this one).
inline size_t open_descriptor_count(const std::string& pid = "self") {
  std::string path = "/proc/" + pid + "/fd";
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return 0;
  size_t count = 0;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the one reading the folder
}

// Sets the soft limit for the scope's lifetime.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lower) == 0;
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// Holds copies of a descriptor until the process may open no more.
class DescriptorFiller {
 public:
  DescriptorFiller() {
    int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (base < 0) return;
    held_.push_back(base);
    for (int fd; (fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorFiller() { release(); }
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
  }
  size_t size() const { return held_.size(); }

 private:
  std::vector<int> held_;
};

}  // namespace lorvo::testing
