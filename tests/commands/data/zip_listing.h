// Reads a zip archive back with an independent reader (Info-ZIP's zipinfo
// and unzip): the entries in archive order with their method and stored
// modification time, and an entry's bytes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.h"

namespace lorvo::testing {

struct ZipEntry {
  std::string name;
  std::string method;  // "defN", "defX"...: Deflate at some level
  std::string time;    // "19800101.000000"
};

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string run_output(const std::string& command) { return lorvo::testing::shell_output(command); }

// zipinfo -T: "-rw-r--r--  3.0 unx  5 tx defN 19800101.000000 processed.txt".
inline std::vector<ZipEntry> zip_entries(const std::filesystem::path& archive) {
  std::vector<ZipEntry> out;
  std::istringstream lines(
      run_output("zipinfo -T " + shell_quote(archive.string()) + " 2>/dev/null"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string mode, version, system, size, kind, method, time, name;
    if (!(fields >> mode >> version >> system >> size >> kind >> method >> time >> name)) continue;
    if (mode.size() != 10) continue;
    out.push_back({name, method, time});
  }
  return out;
}

inline std::string zip_entry_bytes(const std::filesystem::path& archive, const std::string& entry) {
  return run_output("unzip -p " + shell_quote(archive.string()) + " " + shell_quote(entry) +
                    " 2>/dev/null");
}

// unzip -t: every entry's checksum verifies.
inline bool zip_is_sound(const std::filesystem::path& archive) {
  return run_output("unzip -tq " + shell_quote(archive.string()) + " 2>&1")
             .find("No errors detected") != std::string::npos;
}

}  // namespace lorvo::testing
