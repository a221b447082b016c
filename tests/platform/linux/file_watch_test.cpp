// The file watch against a real folder: every way a file comes, changes or
// goes is told, a neighbour's changes are not, nothing is told after stop,
// and a folder that is not there is a clear error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/file_watch.h"

namespace lorvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/lorvo-watch.XXXXXX";
    root_ = mkdtemp(pattern);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(root_ / name, std::ios::trunc) << text;
  }

 private:
  fs::path root_;
};

// Counts the call backs; waits for a count with a generous deadline.
class Calls {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool reach(int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // The count once no call has come for `quiet`: one write can be told as
  // its creation and its close, in one call or two.
  int settle(std::chrono::milliseconds quiet = 300ms) {
    int seen = count();
    while (reach(seen + 1, quiet)) seen = count();
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(FileWatch, tells_each_way_the_file_comes_changes_or_goes) {
  struct Case {
    const char* what;
    std::function<void(const Folder&)> before;  // not watched yet
    std::function<void(const Folder&)> act;
  } cases[] = {
      {"created", [](const Folder&) {}, [](const Folder& f) { f.write("enterprise.json", "{}"); }},
      {"written again", [](const Folder& f) { f.write("enterprise.json", "{}"); },
       [](const Folder& f) { f.write("enterprise.json", R"({"gatewayUrl":"https://sso.example"})"); }},
      {"replaced by a rename", [](const Folder& f) { f.write("enterprise.json", "{}"); },
       [](const Folder& f) {
         f.write(".enterprise.json.tmp", "{\"a\":1}");
         fs::rename(f.root() / ".enterprise.json.tmp", f.root() / "enterprise.json");
       }},
      {"removed", [](const Folder& f) { f.write("enterprise.json", "{}"); },
       [](const Folder& f) { fs::remove(f.root() / "enterprise.json"); }},
      {"made unreadable", [](const Folder& f) { f.write("enterprise.json", "{}"); },
       [](const Folder& f) { ::chmod((f.root() / "enterprise.json").c_str(), 0); }},
  };
  for (const auto& c : cases) {
    Folder folder;
    c.before(folder);
    Calls calls;
    auto watch = watch_file(folder.root() / "enterprise.json", calls.callback());
    ASSERT_TRUE(watch) << watch.error();
    c.act(folder);
    EXPECT_TRUE(calls.reach(1)) << c.what;
  }
}

TEST(FileWatch, a_neighbours_changes_are_not_told_and_nothing_is_after_stop) {
  Folder folder;
  Calls calls;
  auto watch = watch_file(folder.root() / "enterprise.json", calls.callback());
  ASSERT_TRUE(watch) << watch.error();
  folder.write("enterprise.json", "{}");
  ASSERT_TRUE(calls.reach(1));
  const int told = calls.settle();
  folder.write("lorvo.db", "x");
  folder.write("agent-api.json", "{}");
  fs::remove(folder.root() / "lorvo.db");
  // A wrong call would only come late on a slow machine and pass, never fail.
  EXPECT_FALSE(calls.reach(told + 1, 300ms));

  (*watch)->stop();
  folder.write("enterprise.json", "{\"a\":2}");
  EXPECT_FALSE(calls.reach(told + 1, 500ms));
  (*watch)->stop();  // a second stop is harmless
}

TEST(FileWatch, a_missing_folder_is_a_clear_error) {
  Folder folder;
  Calls calls;
  auto watch = watch_file(folder.root() / "gone" / "enterprise.json", calls.callback());
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error(), "cannot watch " + (folder.root() / "gone").string() +
                               ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lorvo::platform
