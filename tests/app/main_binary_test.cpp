// The executable itself, started as a child process: what it prints and
// with which status it ends, chosen by its environment and flavour files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/run_binary.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using lorvo::testing::BinaryLaunch;
using lorvo::testing::BinaryRun;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The operating system and architecture are written out, so these expectations hold for a Linux
// x86_64 build.
const std::string kBanner = "=== Lorvo Startup ===\n[startup] Version: " LORVO_VERSION
                            "\n[startup] OS: linux\n[startup] Arch: x86_64\n";
const std::string kBuild = "[startup] Building application...\n";
const std::string kKeyboardMode = "[startup] Running in keyboard listener mode\n";
const std::string kGpuMode = "[startup] Running in GPU enumerator mode\n";

// Each run gets its own account folders; an installed layout (bin/lorvo
// beside share/lorvo) is made on request for the flavour files.
class MainBinary : public ::testing::Test {
 protected:
  // Prepares a run whose home, config, data and state folders lie in this test's temporary folder.
  // Entries passed in are applied last, so they replace a default of the same name.
  BinaryLaunch launch(std::map<std::string, std::optional<std::string>> env = {}) {
    BinaryLaunch l;
    l.env = {{"HOME", (root_.path() / "home").string()},
             {"XDG_CONFIG_HOME", (root_.path() / "config").string()},
             {"XDG_DATA_HOME", (root_.path() / "data").string()},
             {"XDG_STATE_HOME", (root_.path() / "state").string()}};
    for (auto& [k, v] : env) l.env[k] = v;
    // Takes effect once install_layout() has run; before that the launch keeps its default binary.
    if (installed_) l.binary = root_.path() / "bin" / "lorvo";
    // An application that starts is ended once it announced its build.
    l.stop_at_stderr = kBuild;
    return l;
  }

  // Places the executable at bin/lorvo with the resources folder share/lorvo.
  fs::path install_layout() {
    fs::create_directories(root_.path() / "bin");
    fs::create_directories(root_.path() / "share" / "lorvo");
    std::error_code ec;
    // A hard link avoids copying the executable but fails across file systems, hence the copy as
    // second choice. A symbolic link would not do: /proc/self/exe resolves to its target, and the
    // resources folder would then be sought beside the build output.
    fs::create_hard_link(LORVO_BINARY, root_.path() / "bin" / "lorvo", ec);
    if (ec) fs::copy_file(LORVO_BINARY, root_.path() / "bin" / "lorvo");
    // Later launch() calls read this flag, so the layout has to be made before the run that needs
    // it.
    installed_ = true;
    return root_.path() / "share" / "lorvo";
  }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  lorvo::testing::TempDir root_;
  bool installed_ = false;
};

// Looks for the line announcing the mode, so it tells which mode was chosen and not whether that
// mode succeeded.
bool ran_gpu_mode(const BinaryRun& run) {
  return run.err.find(kGpuMode) != std::string::npos;
}
bool built_app(const BinaryRun& run) {
  return run.err.find(kBuild) != std::string::npos;
}

}  // namespace

TEST_F(MainBinary, starts_with_the_banner_and_builds_the_application) {
  auto run = lorvo::testing::run_binary(launch());
  // The build line must follow the banner directly. Text after it is left open, since the run is
  // stopped once that line appears.
  EXPECT_THAT(run.err, StartsWith(kBanner + kBuild));
  EXPECT_FALSE(run.timed_out);
}

TEST_F(MainBinary, only_the_exact_value_1_selects_a_child_mode) {
  struct Case {
    std::optional<std::string> keyboard;
    std::optional<std::string> gpu;
    std::string expected;  // the line after the banner
  } cases[] = {
      {"1", std::nullopt, kKeyboardMode}, {std::nullopt, "1", kGpuMode}, {"1", "1", kKeyboardMode},
      {"true", std::nullopt, kBuild},     {"1 ", std::nullopt, kBuild},  {"", "", kBuild},
      {std::nullopt, "01", kBuild},
  };
  for (const auto& c : cases) {
    auto run = lorvo::testing::run_binary(
        launch({{"LORVO_KEYBOARD_LISTENER", c.keyboard}, {"LORVO_GPU_ENUMERATOR", c.gpu}}));
    std::string label = c.keyboard.value_or("-") + "/" + c.gpu.value_or("-");
    // With both switches at "1" the keyboard listener wins; "1 " with a trailing blank, "01" and
    // "true" all lead to the normal build.
    EXPECT_THAT(run.err, StartsWith(kBanner + c.expected)) << label;
    EXPECT_FALSE(run.timed_out) << label;
  }
}

TEST_F(MainBinary, child_modes_end_by_themselves_with_status_0_or_their_error_and_1) {
  struct Case {
    const char* variable;
    std::string mode_line;
    std::string error_prefix;
  } cases[] = {
      {"LORVO_KEYBOARD_LISTENER", kKeyboardMode,
       "[startup] ERROR: Keyboard listener process failed: "},
      {"LORVO_GPU_ENUMERATOR", kGpuMode, "[startup] ERROR: GPU enumerator process failed: "},
  };
  for (const auto& c : cases) {
    // Without LORVO_KEYBOARD_PORT the listener has no parent to report to.
    auto run = lorvo::testing::run_binary(
        launch({{c.variable, "1"}, {"LORVO_KEYBOARD_PORT", std::nullopt}}));
    // Stops here when the process did not end by itself, because the next checks read the status.
    ASSERT_TRUE(run.exit_status) << c.variable << " did not end by itself:\n" << run.err;
    // Whether a mode succeeds can depend on the machine, so the expected status is derived from
    // the output: 1 when the error line is there, 0 when it is not.
    bool failed = run.err.find(c.error_prefix) != std::string::npos;
    EXPECT_EQ(*run.exit_status, failed ? 1 : 0) << run.err;
    EXPECT_THAT(run.err, StartsWith(kBanner + c.mode_line + (failed ? c.error_prefix : "")));
    EXPECT_FALSE(built_app(run)) << run.err;
  }
  // The loop would accept a listener that ends with 0. Without a port it has to fail, and this run
  // pins that down.
  auto keyboard = lorvo::testing::run_binary(
      launch({{"LORVO_KEYBOARD_LISTENER", "1"}, {"LORVO_KEYBOARD_PORT", std::nullopt}}));
  EXPECT_EQ(keyboard.exit_status, 1) << keyboard.err;
}

TEST_F(MainBinary, a_flavour_file_can_select_a_child_mode_unless_the_environment_has_the_switch) {
  fs::path resources = install_layout();
  write(resources / ".env.dev", "LORVO_GPU_ENUMERATOR=1\n");
  EXPECT_TRUE(ran_gpu_mode(lorvo::testing::run_binary(launch())));
  // "0" does not select the mode, but it does count as set, so the file's 1 is not applied and the
  // application is built.
  auto env_wins = lorvo::testing::run_binary(launch({{"LORVO_GPU_ENUMERATOR", "0"}}));
  EXPECT_FALSE(ran_gpu_mode(env_wins)) << env_wins.err;
  EXPECT_TRUE(built_app(env_wins)) << env_wins.err;
}

TEST_F(MainBinary, the_flavour_chooses_the_file_and_falls_back_to_dev) {
  // In the first row FLAVOR is prod and .env.prod is absent, so .env.dev is read and its switch
  // selects GPU mode. In the fourth row FLAVOR also picks prod, and the resources folder has
  // neither .env.prod nor .env.dev, so the staging file is left unread.
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> files;  // files in the resources folder that select GPU mode
    bool gpu_mode;
  } cases[] = {
      {"prod with only the dev file", {{"FLAVOR", "prod"}}, {".env.dev"}, true},
      {"prod with its own file", {{"FLAVOR", "prod"}}, {".env.prod"}, true},
      {"the web build's flavour variable", {{"VITE_FLAVOR", "staging"}}, {".env.staging"}, true},
      {"FLAVOR wins over the web variable",
       {{"FLAVOR", "prod"}, {"VITE_FLAVOR", "staging"}},
       {".env.staging"},
       false},
      {"empty flavour reads \".env.\"", {{"FLAVOR", ""}}, {".env."}, true},
      {"empty flavour falls back to dev", {{"FLAVOR", ""}}, {".env.dev"}, true},
      {"dev without a file", {{"FLAVOR", "dev"}}, {".env.prod"}, false},
  };
  fs::path resources = install_layout();
  for (const auto& c : cases) {
    // Files of the previous row would otherwise still be found.
    for (const auto& e : fs::directory_iterator(resources)) fs::remove(e.path());
    for (const auto& f : c.files) write(resources / f, "LORVO_GPU_ENUMERATOR=1\n");
    auto run = lorvo::testing::run_binary(launch(c.env));
    EXPECT_EQ(ran_gpu_mode(run), c.gpu_mode) << c.name << "\n" << run.err;
    // Falling back to the dev file, or finding none, is not reported as a problem.
    EXPECT_THAT(run.err, Not(HasSubstr("[flavor_env]"))) << c.name;
  }
}

TEST_F(MainBinary, a_malformed_flavour_file_is_reported_and_its_earlier_lines_stay_applied) {
  fs::path resources = install_layout();
  write(resources / ".env.dev",
        "# switches\nLORVO_GPU_ENUMERATOR=1\nLORVO_UNUSED=2\nbroken line\n");
  auto run = lorvo::testing::run_binary(launch());
  // The folder is named as found, beside the executable, ".." unresolved.
  fs::path named = root_.path() / "bin" / ".." / "share" / "lorvo" / ".env.dev";
  // The order of the output shows the order of the work: banner first, then the flavour files, and
  // the switches are read after that, which is how a file can set one.
  EXPECT_THAT(run.err,
              StartsWith(kBanner + "[flavor_env] Unable to load " + named.string() +
                         ": line 4: expected '=' after the variable name `broken`\n" + kGpuMode));
}
