/*
 * Checks that the focused output is taken from sway's JSON list with its name and rectangle, and
 * that unusable replies or an unreachable compositor give nullopt.
 */
#include "platform/linux/wayland_pointer_output.h"

#include <gtest/gtest.h>

namespace lorvo::platform::wayland {
namespace {

TEST(PointerOutput, is_the_output_sway_has_focused) {
  auto outputs = nlohmann::json::parse(R"([
    {"name": "HEADLESS-1", "active": true, "focused": false,
     "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}},
    {"name": "HEADLESS-2", "active": true, "focused": true,
     "rect": {"x": 1920, "y": 0, "width": 1280, "height": 720}}
  ])");
  EXPECT_EQ(focused_sway_output(outputs), (OutputRect{"HEADLESS-2", 1920, 0, 1280, 720}));
}

TEST(PointerOutput, is_unknown_without_a_focused_active_output) {
  // Each reply breaks one condition: not focused, not active, zero size, no rect, an object
  // instead of an array, an empty list.
  const char* replies[] = {
      R"([{"name": "A", "active": true, "focused": false, "rect": {"x": 0, "y": 0, "width": 9, "height": 9}}])",
      R"([{"name": "A", "active": false, "focused": true, "rect": {"x": 0, "y": 0, "width": 9, "height": 9}}])",
      R"([{"name": "A", "active": true, "focused": true, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}}])",
      R"([{"name": "A", "active": true, "focused": true}])",
      R"({"success": false})",
      R"([])",
  };
  for (const char* reply : replies)
    EXPECT_EQ(focused_sway_output(nlohmann::json::parse(reply)), std::nullopt) << reply;
}

TEST(PointerOutput, is_unknown_where_no_compositor_answers) {
  const char* saved = std::getenv("SWAYSOCK");
  // The copy is needed because setenv and unsetenv may invalidate the pointer from getenv; a
  // variable that was unset at the start stays unset.
  std::string kept = saved ? saved : "";
  setenv("SWAYSOCK", "/nonexistent/sway-ipc.sock", 1);
  EXPECT_EQ(pointer_output(), std::nullopt);
  unsetenv("SWAYSOCK");
  EXPECT_EQ(pointer_output(), std::nullopt);
  if (saved) setenv("SWAYSOCK", kept.c_str(), 1);
}

}  // namespace
}  // namespace lorvo::platform::wayland
