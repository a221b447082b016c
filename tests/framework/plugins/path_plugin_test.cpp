// The path plugin through its command table: the folders the pages resolve
// (the log folder of "Open logs" first), the lexical operations as a table,
// and the refusals.
#include "framework/plugins/path_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/dispatcher.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "utils/paths.h"

namespace lorvo::framework::plugins {
namespace {
namespace fs = std::filesystem;
using commands::json;

// Runs the path commands by name through a command table and compares their JSON replies with
// paths built under a temporary folder. Before each test the fixture points HOME and the state and
// config XDG variables at that folder, and it puts the old environment back afterwards, so the
// expected paths do not depend on the machine.
class PathPluginTest : public ::testing::Test {
 protected:
  PathPluginTest() {
    register_path_commands(table_);
    // Each old value is copied into a string before anything is changed, because the pointer from
    // getenv may stop being valid once setenv runs. A variable that was not set is kept as
    // nullopt, which differs from one set to an empty text.
    for (const char* var : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                            "XDG_RUNTIME_DIR", "HOME"}) {
      if (const char* v = std::getenv(var))
        saved_.emplace_back(var, v);
      else
        saved_.emplace_back(var, std::nullopt);
    }
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  // Runs after a failed assertion too, so the folders of one test do not leak into the next.
  ~PathPluginTest() override {
    for (const auto& [var, value] : saved_) {
      if (value)
        ::setenv(var, value->c_str(), 1);
      else
        ::unsetenv(var);
    }
  }
  // Adds the plugin prefix, so "join" is dispatched as plugin:path|join.
  Result<json> call(const std::string& command, json args) {
    return testing::call_command(table_, app_, "plugin:path|" + command, std::move(args));
  }

  testing::TempDir dir_;
  testing::FakeApp app_;
  commands::CommandTable table_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(PathPluginTest, the_log_directory_is_the_applications_log_folder_and_exists) {
  auto reply = call("resolve_directory", {{"directory", 17}});
  ASSERT_TRUE(reply) << reply.error();
  auto logs = system::paths::logs_dir();
  ASSERT_TRUE(logs);
  EXPECT_EQ(*reply, json(logs->string()));
  EXPECT_TRUE(fs::is_directory(*logs));
  // The log folder sits two levels below XDG_STATE_HOME, hence the two steps up.
  EXPECT_EQ(fs::path(reply->get<std::string>()).parent_path().parent_path(), dir_.path() / "state");
}

TEST_F(PathPluginTest, folders_resolve_from_the_xdg_variables_with_a_relative_path_appended) {
  const fs::path home = dir_.path() / "home";
  // With XDG_CONFIG_HOME set, 3 gives that folder; with XDG_CACHE_HOME unset, 2 falls back to
  // .cache under HOME. A relative path is appended and the result normalized, so notes/../a.txt
  // ends as a.txt, and a null path counts as no path.
  const std::pair<json, std::string> cases[] = {
      {{{"directory", 3}}, (dir_.path() / "config").string()},
      {{{"directory", 2}}, (home / ".cache").string()},
      {{{"directory", 21}, {"path", "notes/../a.txt"}}, (home / "a.txt").string()},
      {{{"directory", 13}, {"path", "enterprise.json"}},
       (dir_.path() / "config" / "com.lorvo.desktop" / "enterprise.json").string()},
      {{{"directory", 16}}, (home / ".cache" / "com.lorvo.desktop").string()},
      {{{"directory", 17}, {"path", nullptr}}, system::paths::logs_dir()->string()},
  };
  for (const auto& [args, expected] : cases) {
    auto reply = call("resolve_directory", args);
    ASSERT_TRUE(reply) << args.dump() << ": " << reply.error();
    EXPECT_EQ(*reply, json(expected)) << args.dump();
  }
}

TEST_F(PathPluginTest, unknown_or_unavailable_folders_and_absolute_paths_are_refused) {
  // 22 fails because the fixture unset XDG_RUNTIME_DIR and no other folder takes its place. An
  // absolute path has to be refused because joining it with operator/ of std::filesystem would
  // drop the base folder and give /etc/passwd itself.
  const std::pair<json, std::string> cases[] = {
      {{{"directory", 99}}, "unknown directory 99"},
      {{{"directory", 11}}, "unknown directory 11"},
      {{{"directory", 22}}, "runtime directory is not available"},
      {{{"directory", 17}, {"path", "/etc/passwd"}}, "path must be relative: /etc/passwd"},
  };
  for (const auto& [args, expected] : cases) {
    auto reply = call("resolve_directory", args);
    ASSERT_FALSE(reply) << args.dump();
    EXPECT_EQ(reply.error(), expected);
  }
  auto missing = call("resolve_directory", json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing required key directory"), std::string::npos);
}

TEST_F(PathPluginTest, lexical_operations_follow_the_path_rules) {
  struct Case {
    const char* command;
    json args;
    json expected;  // a string reply, or {"error": text}
  };
  // In the first case b is cancelled by the .. after it, and the . and the last slash go, which
  // leaves /a/c/d; a leading .. with nothing to cancel stays. An absolute piece in join discards
  // what came before it. basename takes ext with or without its dot, but the name .log stays
  // whole.
  const Case cases[] = {
      {"normalize", {{"path", "/a/b/../c/./d/"}}, "/a/c/d"},
      {"normalize", {{"path", "a/.."}}, "."},
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "../x//y"}}, "../x/y"},
      {"normalize", {{"path", "/"}}, "/"},
      {"join", {{"paths", {"/logs", "sub", "../lorvo.log"}}}, "/logs/lorvo.log"},
      {"join", {{"paths", {"a", "/b", "c"}}}, "/b/c"},
      {"join", {{"paths", json::array()}}, "."},
      {"resolve", {{"paths", {"/x", "y", ".."}}}, "/x"},
      {"dirname", {{"path", "/var/log/lorvo.log"}}, "/var/log"},
      {"dirname", {{"path", "/var/log/"}}, "/var"},
      {"dirname", {{"path", "file"}}, "."},
      {"dirname", {{"path", "/"}}, {{"error", "path has no parent: /"}}},
      {"extname", {{"path", "/a/archive.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/README"}}, {{"error", "path has no extension: /a/README"}}},
      {"basename", {{"path", "/a/lorvo.log"}}, "lorvo.log"},
      {"basename", {{"path", "/a/lorvo.log"}, {"ext", "log"}}, "lorvo"},
      {"basename", {{"path", "/a/lorvo.log"}, {"ext", ".log"}}, "lorvo"},
      {"basename", {{"path", "/a/.log"}, {"ext", ".log"}}, ".log"},
      {"basename", {{"path", "/a/dir/"}}, "dir"},
      {"basename", {{"path", "/"}}, {{"error", "path has no file name: /"}}},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    // An object marks an expected refusal; this works because the successful replies in the table
    // are strings or booleans.
    if (c.expected.is_object()) {
      ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
      EXPECT_EQ(reply.error(), c.expected["error"].get<std::string>());
    } else {
      ASSERT_TRUE(reply) << c.command << " " << c.args.dump() << ": " << reply.error();
      EXPECT_EQ(*reply, c.expected) << c.command << " " << c.args.dump();
    }
  }
}

}  // namespace
}  // namespace lorvo::framework::plugins
