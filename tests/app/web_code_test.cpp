/*
 * Checks that keep_compiled_code sets JSC_forceCodeBlockLiveness to "1" in the process environment
 * when it is unset and leaves a value that is already there.
 */
#include "app/web_code.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace web_code = lorvo::app::web_code;

namespace {

constexpr const char* kKeepCode = "JSC_forceCodeBlockLiveness";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // The text is copied because a later setenv may invalidate getenv's pointer; none tells an unset
  // variable from an empty one.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Each test leaves the switch as it found it.
class WebCode : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = env(kKeepCode); }
  void TearDown() override {
    if (saved_)
      ::setenv(kKeepCode, saved_->c_str(), 1);
    else
      ::unsetenv(kKeepCode);
  }

  std::optional<std::string> saved_;
};

TEST_F(WebCode, the_web_processes_keep_their_compiled_code) {
  ::unsetenv(kKeepCode);
  web_code::keep_compiled_code();
  EXPECT_EQ(env(kKeepCode), std::optional<std::string>("1"));
}

TEST_F(WebCode, a_choice_the_user_made_wins) {
  ::setenv(kKeepCode, "0", 1);
  web_code::keep_compiled_code();
  EXPECT_EQ(env(kKeepCode), std::optional<std::string>("0"));
}

}  // namespace
