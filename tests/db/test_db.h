// Small helpers shared by the database tests: a private temporary folder,
// raw SQL on a file, a log capture, and file modes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "db/connection.h"
#include "utils/logging.h"

namespace lorvo::testing {

// Owns a folder from construction to destruction; whatever a test leaves in it is deleted with it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place with a unique ending, so the pattern has to
    // be a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "lorvo-db-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the folder, and without them its entries could not be
    // deleted. Both calls report through ec, because an exception must not leave a destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A plain connection for arranging and inspecting files in tests.
inline std::unique_ptr<db::Connection> open_raw(const std::filesystem::path& path,
                                                bool create = true) {
  db::ConnectionOptions options;
  options.create_if_missing = create;
  auto conn = db::Connection::open(path, options);
  if (!conn) throw std::runtime_error(conn.error().to_string());
  return std::move(*conn);
}

// The connection is closed when the function returns, so the file is not held open between calls.
inline void exec(const std::filesystem::path& path, const std::string& sql) {
  auto conn = open_raw(path);
  auto r = conn->execute_script(sql);
  if (!r) throw std::runtime_error(r.error().to_string());
}

// A file that cannot be opened reads as an empty string, with no error.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Gives the permission bits without the file type. A failed stat gives 0, the same as a file with
// no permissions.
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Collects the log lines of one target while alive.
class LogCapture {
 public:
  explicit LogCapture(std::string target_prefix = "") : prefix_(std::move(target_prefix)) {
    // The sink holds this, so it is added in the constructor body, once the mutex and the list
    // exist.
    id_ = logging::add_sink([this](const std::string&, const logging::Record& r) {
      if (r.target.substr(0, prefix_.size()) != prefix_) return;
      std::lock_guard lock(mutex_);
      lines_.push_back({r.level, std::string(r.message)});
    });
  }
  // Removed before the members it writes to are destroyed.
  ~LogCapture() { logging::remove_sink(id_); }

  struct Line {
    logging::Level level;
    std::string message;
  };
  // Returns a copy taken under the lock, so callers can walk it while other threads go on logging.
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : lines()) out.push_back(l.message);
    return out;
  }
  bool contains(const std::string& needle) const {
    for (auto& l : lines())
      if (l.message.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  std::string prefix_;
  int id_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace lorvo::testing
