// The permission watch against real servers: a private sound server whose
// capture sources the test adds and removes (only the first coming and the
// last going are told; an output's monitor is no microphone), the server
// going away, and the test desktop's accessibility bus changing its status.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/audio/pulse_test_env.h"
#include "platform/permissions.h"
#include "support/shell.h"

namespace lorvo::platform {
namespace {

using domain::PermissionKind;
using domain::PermissionState;
using namespace std::chrono_literals;

class Told {
 public:
  std::function<void(PermissionKind)> callback() {
    return [this](PermissionKind kind) {
      std::lock_guard lock(mutex_);
      ++counts_[kind];
      changed_.notify_all();
    };
  }
  bool reach(PermissionKind kind, int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return counts_[kind] >= count; });
  }
  int count(PermissionKind kind) {
    std::lock_guard lock(mutex_);
    return counts_[kind];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<PermissionKind, int> counts_;
};

// Points this process at another sound server for one test.
class SoundServerOfTest {
 public:
  explicit SoundServerOfTest(const testing::PrivatePulse& pulse) {
    if (const char* server = std::getenv("PULSE_SERVER")) saved_ = server;
    pulse.use_for_process();
  }
  ~SoundServerOfTest() {
    if (saved_)
      setenv("PULSE_SERVER", saved_->c_str(), 1);
    else
      unsetenv("PULSE_SERVER");
  }

 private:
  std::optional<std::string> saved_;
};

PermissionState microphone_state() {
  return create_permissions()->check_microphone().state;
}

TEST(PermissionWatch, tells_when_the_first_capture_source_comes_and_the_last_goes) {
  auto pulse = std::make_unique<testing::PrivatePulse>();
  SoundServerOfTest using_it(*pulse);
  Told told;
  auto watch = watch_permissions(told.callback());
  const auto mic = PermissionKind::kMicrophone;
  ASSERT_TRUE(told.reach(mic, 1)) << "the first reading was never told";
  EXPECT_EQ(microphone_state(), PermissionState::kDenied);

  pulse->add_null_sink("out", "Output");
  unsigned first = 0, second = 0;
  pulse->add_pipe_source("mic", "Microphone", "s16le", 16000, 1, &first);
  ASSERT_TRUE(told.reach(mic, 2)) << "a new capture source was not told";
  EXPECT_EQ(microphone_state(), PermissionState::kAuthorized);
  pulse->add_pipe_source("mic2", "Second", "s16le", 16000, 1, &second);
  pulse->unload(first);
  pulse->unload(second);
  ASSERT_TRUE(told.reach(mic, 3)) << "the last capture source going was not told";
  // The server reports in order: the monitor, the second source and the
  // first one's removal were seen before the last removal, and told nothing.
  EXPECT_EQ(told.count(mic), 3);
  EXPECT_EQ(microphone_state(), PermissionState::kDenied);

  pulse->add_pipe_source("mic", "Microphone", "s16le", 16000, 1);
  ASSERT_TRUE(told.reach(mic, 4));
  pulse.reset();
  EXPECT_TRUE(told.reach(mic, 5)) << "the sound server going away was not told";
  watch->stop();
}

TEST(PermissionWatch, tells_when_the_accessibility_status_changes) {
  Told told;
  auto watch = watch_permissions(told.callback());
  const auto a11y = PermissionKind::kAccessibility;
  ASSERT_TRUE(told.reach(a11y, 1)) << "the accessibility bus's owner was never told";
  const int before = told.count(a11y);
  auto set_screen_reader = [](const char* value) {
    return testing::run_shell(
               std::string("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus "
                           "--method org.freedesktop.DBus.Properties.Set org.a11y.Status "
                           "ScreenReaderEnabled '<") +
               value + ">'")
        .status;
  };
  ASSERT_EQ(set_screen_reader("true"), 0);
  EXPECT_TRUE(told.reach(a11y, before + 1));
  ASSERT_EQ(set_screen_reader("false"), 0);
  EXPECT_TRUE(told.reach(a11y, before + 2));
}

}  // namespace
}  // namespace lorvo::platform
