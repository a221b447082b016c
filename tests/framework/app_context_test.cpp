// The application context compiled from config/: the program carries what
// the documents say, and the generator refuses a malformed document with a
// message that names the file and the field.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "framework/app_context.h"
#include "framework/capabilities.h"
#include "support/shell.h"

namespace lorvo::framework {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

// The tests read the real documents under config/ and run the real generator under scripts/, both
// found from this directory.
const fs::path kSource = LORVO_SOURCE_PARENT_DIR;

// A document that cannot be opened reads as empty input, which json::parse refuses by throwing, so
// a wrong path fails the test.
json read_document(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// The result points into `grants`, so the vector must outlive it; null when no grant has the name.
const Grant* find_grant(const std::vector<Grant>& grants, const std::string& name) {
  for (const auto& grant : grants)
    if (grant.name == name) return &grant;
  return nullptr;
}

TEST(AppContext, compiled_context_carries_the_configuration_document) {
  auto config = read_document(kSource / "config" / "lorvo.conf.json");
  auto context = build_app_context();

  EXPECT_EQ(context->product_name, config["productName"]);
  EXPECT_EQ(context->identifier, config["identifier"]);
  EXPECT_EQ(context->version, LORVO_VERSION);

  // The compiled window is looked up by its label but compared with the first declared one, so
  // "main" must stay first in the document.
  const auto& declared = config["windows"][0];
  const WindowSpec* main = context->window("main");
  // Stops here when the window is missing, because the lines below dereference it.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(context->windows.size(), config["windows"].size());
  EXPECT_EQ(main->title, declared["title"]);
  EXPECT_EQ(main->page, declared["page"]);
  EXPECT_EQ(main->width, declared["width"]);
  EXPECT_EQ(main->height, declared["height"]);
  EXPECT_EQ(main->min_width, declared["minWidth"]);
  EXPECT_EQ(main->min_height, declared["minHeight"]);
  EXPECT_EQ(main->keep_running_hidden, declared["keepRunningHidden"]);
  // What the framework leaves at its defaults is not declared.
  EXPECT_TRUE(main->resizable);
  EXPECT_TRUE(main->decorations);

  EXPECT_EQ(context->asset_scope, config["security"]["assetProtocol"]["scope"].get<Strings>());
  EXPECT_EQ(context->plugin_config["sql"], config["plugins"]["sql"]);
  EXPECT_EQ(context->plugin_config["updater"]["windows"], config["plugins"]["updater"]["windows"]);
}

TEST(AppContext, content_security_policy_is_the_strict_document_policy) {
  auto context = build_app_context();
  const std::string& csp = context->content_security_policy;
  // rfind from position 0 is a prefix test. The semicolon right after 'self' also proves that
  // script-src allows nothing else.
  EXPECT_EQ(csp.rfind("default-src 'self'; script-src 'self'; ", 0), 0u) << csp;
  for (const char* directive :
       {"object-src 'none'", "base-uri 'none'", "frame-ancestors 'none'", "form-action 'none'"})
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Names script-src on purpose: the check says nothing about 'unsafe-inline' in another
  // directive.
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(AppContext, grants_and_scopes_follow_the_capability_documents) {
  auto context = build_app_context();
  auto main = read_document(kSource / "config" / "capabilities" / "main.json");
  const Grant* grant = find_grant(context->grants, main["identifier"]);
  ASSERT_NE(grant, nullptr);
  EXPECT_EQ(grant->windows, main["windows"].get<Strings>());
  // Rebuilds the full command names from the document: a plugin "http" with the command "fetch"
  // gives "plugin:http|fetch".
  std::vector<std::string> expected;
  for (const auto& [plugin, commands] : main["plugins"].items())
    for (const auto& command : commands)
      expected.push_back("plugin:" + plugin + "|" + command.get<std::string>());
  // Both lists are sorted, so the test compares which commands are granted and not their order.
  std::sort(expected.begin(), expected.end());
  auto commands = grant->commands;
  std::sort(commands.begin(), commands.end());
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(context->http_scope, main["scopes"]["http"].get<Strings>());
  EXPECT_EQ(context->opener_url_scope, main["scopes"]["openerUrls"].get<Strings>());
  EXPECT_EQ(context->opener_path_scope, main["scopes"]["openerPaths"].get<Strings>());
  // Documents that grant only application commands add no plugin grant.
  EXPECT_EQ(context->grants.size(), 3u);
  // Looked up by name as well, so that a failure tells which document added a grant.
  EXPECT_EQ(find_grant(context->grants, "toast-overlay"), nullptr);
}

// Runs the generator on a copy of the real documents changed by `edit`.
class Generator : public ::testing::Test {
 public:
  // Makes a directory of its own for each process and test, so tests running in parallel do not
  // share files, and removes what an earlier run may have left there.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lorvo-context-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "capabilities");
    fs::copy_file(kSource / "config" / "lorvo.conf.json", dir_ / "lorvo.conf.json");
    for (const auto& entry : fs::directory_iterator(kSource / "config" / "capabilities"))
      fs::copy_file(entry.path(), dir_ / "capabilities" / entry.path().filename());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces the whole file. The stream is a temporary and closes with the statement, so the
  // generator started next sees all of the text.
  void write(const fs::path& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // The result is still well-formed JSON, so this suits wrong fields and values; damage to the
  // syntax itself goes through write.
  void edit(const fs::path& name, const std::function<void(json&)>& change) {
    auto document = read_document(dir_ / name);
    change(document);
    write(name, document.dump(2));
  }

  // Runs the script with the paths in single quotes and with its error output joined to the normal
  // output, so that the messages can be searched in the result.
  lorvo::testing::ShellRun generate() {
    std::string command = "python3 '" + (kSource / "scripts" / "gen-app-context").string() +
                          "' --project-version " LORVO_VERSION " --config '" +
                          (dir_ / "lorvo.conf.json").string() + "'";
    std::vector<fs::path> documents;
    for (const auto& entry : fs::directory_iterator(dir_ / "capabilities"))
      documents.push_back(entry.path());
    // Directory iteration has no fixed order; sorting gives the generator the same command line on
    // each run.
    std::sort(documents.begin(), documents.end());
    for (const auto& path : documents) command += " --capability '" + path.string() + "'";
    command += " --output '" + (dir_ / "out.cpp").string() + "' 2>&1";
    return lorvo::testing::run_shell(command);
  }

  // Holds the copied documents and, after a successful run, out.cpp.
  fs::path dir_;
};

// Shows that the unchanged copy passes, so a refusal in the next test comes from the damage and
// not from the copying.
TEST_F(Generator, accepts_the_shipped_documents) {
  auto run = generate();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(dir_ / "out.cpp"));
}

TEST_F(Generator, refuses_malformed_documents_naming_file_and_field) {
  // Each case damages a fresh copy in one way and gives a part of the message expected for it.
  struct Case {
    const char* what;
    std::function<void(Generator&)> damage;
    const char* message;
  } cases[] = {
      {"not JSON",
       [](Generator& g) { g.write("lorvo.conf.json", "{\n  \"productName\": \"Razuva\",\n}\n"); },
       "lorvo.conf.json:3:1: not valid JSON"},
      {"missing windows", [](Generator& g) { g.edit("lorvo.conf.json", [](json& d) { d.erase("windows"); }); },
       "lorvo.conf.json: missing field \"windows\""},
      {"size as text",
       [](Generator& g) { g.edit("lorvo.conf.json", [](json& d) { d["windows"][0]["width"] = "900"; }); },
       "windows[0].width: expected a whole number"},
      {"misspelt field",
       [](Generator& g) { g.edit("lorvo.conf.json", [](json& d) { d["windows"][0]["minWidht"] = 1; }); },
       "windows[0]: unknown field \"minWidht\""},
      {"no main window",
       [](Generator& g) { g.edit("lorvo.conf.json", [](json& d) { d["windows"][0]["label"] = "home"; }); },
       "no window is labelled \"main\""},
      {"version differs from the project",
       [](Generator& g) { g.edit("lorvo.conf.json", [](json& d) { d["version"] = "9.9.9"; }); },
       "version: \"9.9.9\" differs from the project version"},
      {"empty policy directive",
       [](Generator& g) {
         g.edit("lorvo.conf.json", [](json& d) { d["security"]["csp"]["script-src"] = json::array(); });
       },
       "security.csp.script-src: expected at least one entry"},
      {"command not a name",
       [](Generator& g) {
         g.edit("capabilities/main.json", [](json& d) { d["plugins"]["http"][0] = "Fetch"; });
       },
       "main.json: plugins.http[0]: expected a command name"},
      {"scope without its plugin",
       [](Generator& g) {
         // Adds an http scope to a document that is expected not to grant the http plugin.
         g.edit("capabilities/overlays.json",
                [](json& d) { d["scopes"] = {{"http", {"https://*"}}}; });
       },
       "overlays.json: scopes.http: a scope of the \"http\" plugin"},
      {"two grants with one identifier",
       [](Generator& g) {
         // main.json already uses this identifier, so two documents now claim it.
         g.edit("capabilities/toast-overlay.json", [](json& d) { d["identifier"] = "main"; });
       },
       "identifier \"main\" is also used by"},
      {"duplicate key",
       [](Generator& g) {
         // Written as raw text because a json object cannot hold the same key twice.
         g.write("capabilities/toast-overlay.json",
                 R"({"identifier": "a", "identifier": "b", "windows": ["toast-overlay"],
                     "appCommands": ["x"]})");
       },
       "key \"identifier\" appears twice"},
  };
  for (const auto& c : cases) {
    // Starts again from the real documents; otherwise the damage of earlier cases would add up and
    // hide the message under test.
    TearDown();
    SetUp();
    c.damage(*this);
    auto run = generate();
    EXPECT_EQ(run.status, 1) << c.what;
    // An uncaught Python exception also exits with 1, so the prefix is needed to tell a deliberate
    // refusal from a traceback.
    EXPECT_NE(run.output.find("error: application context: "), std::string::npos) << c.what;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
    // A refused document must not leave an output file that a build could pick up.
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp")) << c.what;
  }
}

}  // namespace
}  // namespace lorvo::framework
