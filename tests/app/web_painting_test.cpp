/*
 * Runs web_painting::choose on a device folder built in a temporary directory and reads its
 * decision back from the process environment. A table of cases varies the folder's entries, the
 * software GL switch and the CPU painting switch, and a separate test covers a thread count set
 * beforehand. Because the environment belongs to the whole process, the shared fixture saves the
 * three variables before a test and puts them back after it, so a test may set them freely.
 */
#include "app/web_painting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace web_painting = lorvo::app::web_painting;

namespace {

constexpr const char* kCpu = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
constexpr const char* kGpuThreads = "WEBKIT_SKIA_GPU_PAINTING_THREADS";
constexpr const char* kSoftware = "LIBGL_ALWAYS_SOFTWARE";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

struct Case {
  const char* name;
  // Entries of the device folder; none at all: the folder is missing.
  std::optional<std::vector<std::string>> devices;
  // Value given to LIBGL_ALWAYS_SOFTWARE: "1" leads to CPU painting even beside a render node,
  // while "0" has the same outcome as unset.
  std::optional<std::string> software;
  std::optional<std::string> user_choice;  // the switch as the user set it
  // None means that choose must leave the variable unset, not that it sets it to an empty text.
  std::optional<std::string> expected;
};

// Each test leaves the switches as it found them.
class PaintingEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {kCpu, kGpuThreads, kSoftware}) saved_.push_back(env(name));
  }
  void TearDown() override {
    // Same order as the list in SetUp, since saved_ holds values without their names; another
    // order would restore one variable's value into another.
    const char* names[] = {kCpu, kGpuThreads, kSoftware};
    for (size_t i = 0; i < saved_.size(); ++i) set_or_unset(names[i], saved_[i]);
  }

  lorvo::testing::TempDir root_;
  std::vector<std::optional<std::string>> saved_;
};

class WebPainting : public PaintingEnv, public ::testing::WithParamInterface<Case> {};
class WebPaintingThreads : public PaintingEnv {};

TEST_P(WebPainting, paints_on_the_cpu_exactly_when_gl_can_only_be_software) {
  const Case& c = GetParam();
  fs::path dri = root_.path() / "dri";
  if (c.devices) {
    fs::create_directory(dri);
    for (const auto& device : *c.devices) std::ofstream(dri / device) << "";
  }
  set_or_unset(kSoftware, c.software);
  set_or_unset(kCpu, c.user_choice);
  ::unsetenv(kGpuThreads);

  // The expected answer comes from the case's own names: "card0" with "renderD128" gives true,
  // "card0" with "by-path" gives false, and a missing folder is false before any search.
  EXPECT_EQ(web_painting::has_render_node(dri),
            c.devices && std::find_if(c.devices->begin(), c.devices->end(), [](const std::string& d) {
                           return d.starts_with("renderD");
                         }) != c.devices->end());
  web_painting::choose(dri);
  EXPECT_EQ(env(kCpu), c.expected);
  EXPECT_EQ(env(kGpuThreads), std::optional<std::string>("1"));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, WebPainting,
    ::testing::Values(
        Case{"no_device_folder", std::nullopt, std::nullopt, std::nullopt, "1"},
        Case{"empty_device_folder", std::vector<std::string>{}, std::nullopt, std::nullopt, "1"},
        Case{"display_card_without_render_node", std::vector<std::string>{"card0", "by-path"}, std::nullopt,
             std::nullopt, "1"},
        Case{"render_node", std::vector<std::string>{"card0", "renderD128"}, std::nullopt, std::nullopt,
             std::nullopt},
        Case{"render_node_with_software_gl_forced", std::vector<std::string>{"renderD128"}, "1", std::nullopt,
             "1"},
        Case{"render_node_with_software_gl_off", std::vector<std::string>{"renderD128"}, "0", std::nullopt,
             std::nullopt},
        Case{"user_keeps_gpu_painting_without_render_node", std::nullopt, std::nullopt, "0", "0"},
        Case{"user_asks_cpu_painting_with_render_node", std::vector<std::string>{"renderD128"}, std::nullopt, "1",
             "1"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(WebPaintingThreads, a_painting_thread_count_the_user_set_wins) {
  ::setenv(kGpuThreads, "3", 1);
  web_painting::choose(root_.path());
  EXPECT_EQ(env(kGpuThreads), std::optional<std::string>("3"));
}

}  // namespace
