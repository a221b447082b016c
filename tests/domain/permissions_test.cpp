/*
 * Checks the exact JSON text written for a permission status, crossing two kinds with four states
 * and both values of the flag, 16 combinations in all.
 */
#include "domain/permissions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "utils/json_write.h"

using json = nlohmann::ordered_json;
using namespace lorvo::domain::permissions;

TEST(PermissionStatus, writes_every_kind_and_state_with_the_prompt_flag) {
  const std::pair<PermissionKind, const char*> kinds[] = {
      {PermissionKind::kMicrophone, "microphone"},
      {PermissionKind::kAccessibility, "accessibility"}};
  const std::pair<PermissionState, const char*> states[] = {
      {PermissionState::kAuthorized, "authorized"},
      {PermissionState::kDenied, "denied"},
      {PermissionState::kRestricted, "restricted"},
      {PermissionState::kNotDetermined, "not-determined"}};
  for (auto [kind, kind_name] : kinds) {
    for (auto [state, state_name] : states) {
      for (bool shown : {false, true}) {
        // fmt prints a bool as true or false, which is also its JSON spelling, and the doubled
        // braces in the format stand for single ones.
        EXPECT_EQ(lorvo::utils::write_json(json(PermissionStatus{kind, state, shown})),
                  fmt::format(R"({{"kind":"{}","state":"{}","promptShown":{}}})", kind_name,
                              state_name, shown));
      }
    }
  }
}
