// scripts/check-web-layers: the web interface keeps its floors, and a small
// tree with one fault of each kind (an import that climbs, a circle, a module
// that imports a test) is refused with the place named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace lorvo {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = LORVO_SOURCE_PARENT_DIR;

using Files = std::vector<std::pair<std::string, std::string>>;

testing::ShellRun check_web_layers(const fs::path& root) {
  return lorvo::testing::run_shell("python3 '" + (kSource / "scripts" / "check-web-layers").string() + "' --root '" +
                                   root.string() + "' 2>&1");
}

// A web tree of three floors, each holding one module, plus `files`.
void write_tree(const fs::path& root, const Files& files) {
  const fs::path src = root / "web" / "src";
  for (const char* floor : {"low", "mid", "high"}) {
    fs::create_directories(src / floor);
    std::ofstream(src / floor / (std::string(floor) + ".ts")) << "export const " << floor << " = 1;\n";
  }
  std::ofstream(src / "README.md") << "# Floors\n\nfloors: low < mid < high\n";
  for (const auto& [path, text] : files) {
    fs::create_directories((src / path).parent_path());
    std::ofstream(src / path) << text;
  }
}

TEST(CheckWebLayers, the_project_tree_keeps_its_floors) {
  auto run = check_web_layers(kSource);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
}

TEST(CheckWebLayers, accepts_imports_that_stay_on_a_floor_or_go_down) {
  struct Case {
    const char* what;
    Files files;
  } cases[] = {
      {"down, sideways and packages",
       {{"high/a.ts", "import { mid } from \"../mid/mid\";\nimport type { X } from \"../low/low\";\n"
                      "import { useState } from \"react\";\nexport const a = 1;\n"}}},
      {"a folder's index", {{"mid/sub/index.ts", "export {};\n"}, {"mid/b.ts", "import \"./sub\";\n"}}},
      {"a page entry imports any floor", {{"main.tsx", "import { high } from \"./high/high\";\n"}}},
      {"tests import any floor", {{"low/a.test.ts", "import { high } from \"../high/high\";\n"}}},
      {"assets and a query", {{"low/a.ts", "import \"./a.css\";\nimport text from \"./a.txt?raw\";\n"},
                              {"low/a.css", ""}, {"low/a.txt", ""}}},
      {"a commented-out import", {{"low/a.ts", "// import { high } from \"../high/high\";\n/* import \"../mid/mid\" */\n"}}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    write_tree(dir.path(), c.files);
    auto run = check_web_layers(dir.path());
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
  }
}

TEST(CheckWebLayers, refuses_climbing_imports_circles_and_test_imports_naming_the_place) {
  struct Case {
    const char* what;
    Files files;
    std::vector<std::string> lines;
  } cases[] = {
      {"a value import",
       {{"low/a.ts", "export const a = 1;\n\nimport { mid } from \"../mid/mid\";\n"}},
       {"web/src/low/a.ts:3: low imports mid/mid.ts from mid, a floor above low"}},
      {"a type-only import over several lines",
       {{"mid/a.ts", "import type {\n  X,\n} from \"../high/high\";\n"}},
       {"web/src/mid/a.ts:1: mid imports high/high.ts from high, a floor above mid"}},
      {"a re-export and a dynamic import",
       {{"low/a.ts", "export * from \"../mid/mid\";\nconst b = () => import(\"../high/high\");\n"}},
       {"web/src/low/a.ts:1: low imports mid/mid.ts from mid, a floor above low",
        "web/src/low/a.ts:2: low imports high/high.ts from high, a floor above low"}},
      {"a page entry's module",
       {{"entry.ts", "export {};\n"}, {"high/a.ts", "import \"../entry\";\n"}},
       {"web/src/high/a.ts:1: high imports entry.ts from (page entry), a floor above high"}},
      {"a circle on one floor",
       {{"mid/a.ts", "import { b } from \"./b\";\n"}, {"mid/b.ts", "import { c } from \"./c\";\n"},
        {"mid/c.ts", "import { a } from \"./a\";\n"}},
       {"circle: web/src/mid/a.ts -> web/src/mid/b.ts -> web/src/mid/c.ts -> web/src/mid/a.ts"}},
      {"a module importing a test's support",
       {{"test/harness.ts", "export {};\n"}, {"low/a.ts", "import \"../test/harness\";\n"}},
       {"web/src/low/a.ts:1: low imports the test module test/harness.ts"}},
      {"a folder the order does not place",
       {{"extra/a.ts", "export {};\n"}},
       {"web/src/extra: a folder the floors line of web/src/README.md does not place"}},
      {"an import of nothing", {{"low/a.ts", "import \"./gone\";\n"}},
       {"web/src/low/a.ts:1: imports \"./gone\", which names no file"}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    write_tree(dir.path(), c.files);
    auto run = check_web_layers(dir.path());
    EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
    for (const auto& line : c.lines)
      EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << c.what << "\n" << run.output;
  }
}

}  // namespace
}  // namespace lorvo
