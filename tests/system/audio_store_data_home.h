// Points the data directory at a temporary folder for one test.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "db/test_db.h"

namespace lorvo::testing {

// Lives for the length of a test and must be created before the tested code looks up the data
// directory. The destructor puts the former variable back, or unsets it if there was none.
class DataHome {
 public:
  DataHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~DataHome() {
    if (previous_)
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  // Removed only after the destructor body has restored the variable.
  TempDir dir_;
  std::optional<std::string> previous_;
};

}  // namespace lorvo::testing
