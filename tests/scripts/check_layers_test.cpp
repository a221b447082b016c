// scripts/check-layers: the project's own tree keeps its floors, and a small
// tree with one fault of each kind is refused with the place and the two
// folders named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace lorvo {
namespace {

namespace fs = std::filesystem;

// Serves twice: as the home of the script under test, which runs from here even when --root points
// at a temporary tree, and as the tree the first test checks.
const fs::path kSource = LORVO_SOURCE_PARENT_DIR;

// A status of -1 means the shell could not be started or was ended by a signal. It equals neither
// the 0 nor the 1 the tests ask for, so such a run fails them.
struct Run {
  int status = -1;
  std::string output;
};

Run check_layers(const fs::path& root) {
  // The 2>&1 folds the error stream into the captured text, so a Python traceback appears in the
  // failure messages and the empty output expected for the project tree covers both streams.
  std::string command = "python3 '" + (kSource / "scripts" / "check-layers").string() +
                        "' --root '" + root.string() + "' 2>&1";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // pclose gives a wait status, not an exit code: exit 1 arrives as 256 on Linux, hence
  // WEXITSTATUS. The pipe is read to its end first, so the script can finish writing.
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(CheckLayers, the_project_tree_keeps_its_floors) {
  auto run = check_layers(kSource);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
}

// The order runs from the lowest floor to the highest and sits in a CMake comment, so CMake itself
// ignores it.
constexpr const char* kFloors = "# Floors of this tree.\n#   floors: low < mid < high\n";

// A tree of three floors, each holding one header, plus `files`.
void write_tree(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files,
                const char* cmake = kFloors) {
  // Each floor in the order needs a real folder, since a named floor without one is a fault of its
  // own.
  for (const char* floor : {"low", "mid", "high"}) {
    fs::create_directories(root / "src" / floor);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // script runs.
    std::ofstream(root / "src" / floor / (std::string(floor) + ".h")) << "#pragma once\n";
  }
  std::ofstream(root / "src" / "CMakeLists.txt") << cmake;
  // Paths here start at the tree's root, so they carry the src/ prefix. Missing parent folders are
  // created, which is how a case adds src/extra.
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
}

TEST(CheckLayers, accepts_includes_that_stay_on_a_floor_or_go_down) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"down and sideways",
       {{"src/high/a.cpp", "#include \"high/high.h\"\n#include \"mid/mid.h\"\n#include \"low/low.h\"\n"}}},
      {"beside the including file", {{"src/mid/sub/a.cpp", "#include \"b.h\"\n"}, {"src/mid/sub/b.h", ""}}},
      {"headers that are not in the tree",
       {{"src/low/a.cpp", "#include <vector>\n#include \"generated/protocol.h\"\n"}}},
      {"the process entry includes any floor", {{"src/main.cpp", "#include \"high/high.h\"\n"}}},
      {"folders under a floor belong to it",
       {{"src/mid/linux/a.cpp", "#include \"mid/mid.h\"\n#include \"low/low.h\"\n"}}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    write_tree(dir.path(), c.files);
    auto run = check_layers(dir.path());
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
  }
}

TEST(CheckLayers, refuses_an_include_that_goes_up_naming_the_place_and_both_folders) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> lines;
  } cases[] = {
      {"a quoted include",
       {{"src/low/a.h", "#pragma once\n\n#include \"high/high.h\"\n"}},
       {"src/low/a.h:3: low includes \"high/high.h\" from high, a floor above low"}},
      {"a project header in angle brackets",
       {{"src/mid/a.cpp", "#include <high/high.h>\n"}},
       {"src/mid/a.cpp:1: mid includes \"high/high.h\" from high, a floor above mid"}},
      {"a path relative to the including file",
       {{"src/low/a.cpp", "  #  include \"../mid/mid.h\"\n"}},
       {"src/low/a.cpp:1: low includes \"../mid/mid.h\" from mid, a floor above low"}},
      {"from a folder under a floor",
       {{"src/low/linux/a.cpp", "#include \"low/low.h\"\n#include \"mid/mid.h\"\n"}},
       {"src/low/linux/a.cpp:2: low includes \"mid/mid.h\" from mid, a floor above low"}},
      {"the process entry's own header",
       {{"src/entry.h", ""}, {"src/high/a.cpp", "#include \"entry.h\"\n"}},
       {"src/high/a.cpp:1: high includes \"entry.h\" from (process entry), a floor above high"}},
      {"every fault, not only the first",
       {{"src/low/a.cpp", "#include \"mid/mid.h\"\n"}, {"src/mid/b.cpp", "#include \"high/high.h\"\n"}},
       {"src/low/a.cpp:1: low includes \"mid/mid.h\" from mid, a floor above low",
        "src/mid/b.cpp:1: mid includes \"high/high.h\" from high, a floor above mid"}},
      {"a folder the order does not place",
       {{"src/extra/a.h", ""}},
       {"src/extra: a folder the floors line of src/CMakeLists.txt does not place"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    write_tree(dir.path(), c.files);
    auto run = check_layers(dir.path());
    // An uncaught Python exception also exits with 1, so the text checks below are what tell a
    // refusal from a crash.
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
    // The added newline makes each expected text run to the end of its line. Further output lines
    // do not fail the case.
    for (const auto& line : c.lines)
      EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << c.what << "\n" << run.output;
  }
}

TEST(CheckLayers, refuses_an_order_that_does_not_match_the_folders) {
  struct Case {
    const char* what;
    const char* cmake;
    const char* message;
  } cases[] = {
      {"no order at all", "# Floors of this tree.\n", "has no '# floors: ...' line"},
      {"a floor that is no folder", "#   floors: low < mid < middle < high\n",
       "the floors line names middle, which is no folder of src/"},
  };
  // The tree holds no extra files here, so the order is the only thing at fault. In the second
  // case low, mid and high are all placed and only middle lacks a folder.
  for (const auto& c : cases) {
    testing::TempDir dir;
    write_tree(dir.path(), {}, c.cmake);
    auto run = check_layers(dir.path());
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << "\n" << run.output;
  }
}

}  // namespace
}  // namespace lorvo
