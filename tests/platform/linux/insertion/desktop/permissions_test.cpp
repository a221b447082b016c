// Permissions on the test desktop: an X server with XTEST and XInput2, a
// running accessibility bus and a sound server with a microphone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/permissions.h"

namespace lorvo::platform {
namespace {

// Comparing the serialised form also pins the key names, their order and the spelling of the
// states.
std::string json_of(const domain::PermissionStatus& status) {
  return domain::to_json(status).dump();
}

TEST(Permissions, the_test_desktop_grants_both) {
  auto permissions = create_permissions();
  EXPECT_EQ(json_of(permissions->check_microphone()),
            R"({"kind":"microphone","state":"authorized","promptShown":false})");
  // With access already granted, a request gives the same answer as a check and reports no prompt.
  EXPECT_EQ(json_of(permissions->request_microphone()),
            R"({"kind":"microphone","state":"authorized","promptShown":false})");
  EXPECT_EQ(json_of(permissions->check_accessibility()),
            R"({"kind":"accessibility","state":"authorized","promptShown":false})");
  EXPECT_EQ(json_of(permissions->request_accessibility()),
            R"({"kind":"accessibility","state":"authorized","promptShown":false})");
}

TEST(Permissions, no_sound_server_means_no_microphone) {
  auto permissions = create_permissions();
  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string server = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  // The permissions object already exists here, so the test also requires the server address to be
  // looked up at each call, not remembered from creation.
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse-native", 1);
  auto checked = permissions->check_microphone();
  auto requested = permissions->request_microphone();
  // Put back before the expectations, so later tests find the sound server again whatever the
  // outcome.
  setenv("PULSE_SERVER", server.c_str(), 1);
  EXPECT_EQ(checked.state, domain::PermissionState::kDenied);
  EXPECT_EQ(requested.state, domain::PermissionState::kDenied);
  EXPECT_FALSE(requested.prompt_shown);
}

}  // namespace
}  // namespace lorvo::platform
