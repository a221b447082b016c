// Collects the log records written while it lives, for tests that check a
// line was (or was not) written.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "utils/logging.h"

namespace lorvo::fakes {

class LogCapture {
 public:
  struct Line {
    logging::Level level;
    std::string target;
    std::string message;
  };

  LogCapture()
      : id_(logging::add_sink([this](const std::string&, const logging::Record& r) {
          std::lock_guard lock(mutex_);
          lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
        })) {}
  ~LogCapture() { logging::remove_sink(id_); }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& text) const { return count(text) > 0; }
  size_t count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
      return l.message.find(text) != std::string::npos;
    }));
  }
  // The first line that contains `text`, or an empty line.
  Line find(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.message.find(text) != std::string::npos) return l;
    return {};
  }
  std::string dump() const {
    std::string out;
    for (const auto& l : lines()) out += "[" + l.target + "] " + l.message + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  int id_;
};

}  // namespace lorvo::fakes
