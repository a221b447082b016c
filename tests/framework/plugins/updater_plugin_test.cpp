// The updater's commands against the loopback update server: where the
// settings come from, what a check answers, the endpoints in order, and an
// install into a temporary folder with its progress and its refusals.
#include "system/update/updater_plugin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/fake_update_server.h"
#include "framework/dispatcher.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace lorvo::framework::plugins {
namespace {
namespace fs = std::filesystem;
using commands::json;

// Checks how the updater settings are merged and runs the update commands from check to install
// against a local fake server. install() registers the commands with endpoints and a key, a check
// that finds an update answers with its handle, rid, and download_and_install takes that handle,
// verifies the signature and replaces a program file in a temporary folder. The server needs its
// release set before the check. An environment value replaces its build setting as a whole, and
// empty entries in an endpoint list are dropped.
TEST(UpdaterSettings, environment_variables_replace_the_build_settings) {
  nlohmann::json build = {{"endpoints", {"https://u.test/a.json", ""}}, {"pubkey", "BUILDKEY"}};
  struct Case {
    const char* name;
    std::optional<std::string> endpoints;
    std::optional<std::string> pubkey;
    std::vector<std::string> want_endpoints;
    std::string want_pubkey;
  };
  // The second case splits at the semicolons, trims the spaces and drops the empty middle entry,
  // which leaves two endpoints. nullopt keeps the build value, while an empty text replaces it
  // with no endpoints at all.
  const Case cases[] = {
      {"build settings only", std::nullopt, std::nullopt, {"https://u.test/a.json"}, "BUILDKEY"},
      {"endpoints from the environment",
       " http://127.0.0.1:9/m.json ;; https://b.test/m.json ",
       std::nullopt,
       {"http://127.0.0.1:9/m.json", "https://b.test/m.json"},
       "BUILDKEY"},
      {"an empty variable clears the endpoints", "", std::nullopt, {}, "BUILDKEY"},
      {"key from the environment", std::nullopt, "ENVKEY", {"https://u.test/a.json"}, "ENVKEY"},
  };
  for (const auto& c : cases) {
    auto settings = updater_settings(build, c.endpoints, c.pubkey);
    EXPECT_EQ(settings.endpoints, c.want_endpoints) << c.name;
    EXPECT_EQ(settings.pubkey, c.want_pubkey) << c.name;
  }
  EXPECT_TRUE(
      updater_settings(nlohmann::json(nullptr), std::nullopt, std::nullopt).endpoints.empty());
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UpdaterPluginTest : public ::testing::Test {
 protected:
  UpdaterPluginTest() {
    // This small file plays the installed program, so an install overwrites it and not the running
    // test.
    target_ = dir_.path() / "lorvo";
    std::ofstream(target_, std::ios::binary) << "old program";
    // 12 bytes of text and 600 * 1024 of filler make 614412 bytes, enough for the download to be
    // reported in several pieces.
    payload_ = "new program " + std::string(600 * 1024, 'x');
    server_.set_payload(payload_);
  }

  // Registers the commands and installs nothing itself. A test that needs other settings puts a
  // fresh table in table_ before it calls this again.
  void install(std::vector<std::string> endpoints, std::string pubkey) {
    UpdaterConfig config;
    config.settings.endpoints = std::move(endpoints);
    config.settings.pubkey = std::move(pubkey);
    config.product_name = "Razuva";
    config.current_version = "0.1.32";
    config.executable = [this]() -> Result<fs::path> { return target_; };
    register_updater_commands(table_, std::move(config));
  }

  Result<json> call(const std::string& command, json args = json::object()) {
    return testing::call_command(table_, app_, command, std::move(args));
  }

  // Checks, expecting an update, and gives its handle.
  uint32_t found_update() {
    auto update = call("plugin:updater|check");
    EXPECT_TRUE(update) << update.error();
    // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so a
    // failed check or an answer without an update leaves here with 0 before rid is read.
    if (!update || !update->is_object()) return 0;
    return (*update)["rid"].get<uint32_t>();
  }

  // Shows whether an install left other files beside the program. The iteration order is
  // unspecified, so the tests compare with a list of one name.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename());
    return names;
  }

  testing::TempDir dir_;
  fs::path target_;
  std::string payload_;
  fakes::UpdateSigner signer_;
  fakes::FakeUpdateServer server_;
  testing::FakeApp app_;
  commands::CommandTable table_;
};

TEST_F(UpdaterPluginTest, with_no_endpoints_every_check_fails) {
  install({}, signer_.public_key());
  auto answer = call("plugin:updater|check");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Updater does not have any endpoints set.");
}

TEST_F(UpdaterPluginTest, a_check_answers_the_newer_release_only) {
  install({server_.endpoint()}, signer_.public_key());
  struct Case {
    std::optional<std::string> version;  // none: the server answers 204
    bool update;
  };
  // With 0.1.32 running, an equal or older release gives an answer that is not an object, as 204
  // does. The newer release has to stay last, because the check after the loop reads what the
  // server still offers.
  const Case cases[] = {
      {std::nullopt, false}, {"0.1.32", false}, {"0.1.31", false}, {"0.1.33", true}};
  for (const auto& c : cases) {
    if (c.version)
      server_.set_release(*c.version, "## Fixes\n- faster start", signer_.sign(payload_));
    else
      server_.clear_release();
    auto answer = call("plugin:updater|check");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->is_object(), c.update) << c.version.value_or("204") << ": " << answer->dump();
  }
  auto update = *call("plugin:updater|check");
  EXPECT_EQ(update["version"], "0.1.33");
  EXPECT_EQ(update["currentVersion"], "0.1.32");
  EXPECT_EQ(update["body"], "## Fixes\n- faster start");
  EXPECT_EQ(update["date"], "2026-12-01T09:30:00Z");
  // The path carries the running version 0.1.32, not the version on offer.
  EXPECT_EQ(server_.targets().front(), "/releases/linux/x86_64/0.1.32/latest.json");
}

TEST_F(UpdaterPluginTest, endpoints_are_tried_in_order_until_one_answers) {
  fakes::FakeUpdateServer broken;
  broken.set_manifest_status(500);
  server_.set_release("0.2.0", "notes", signer_.sign(payload_));
  // The first address is plain http to another host and is refused, the second answers 500, and
  // the third has the release. The two failures are passed over without failing the check.
  install({"http://updates.example.test/latest.json", broken.endpoint(), server_.endpoint()},
          signer_.public_key());
  auto update = call("plugin:updater|check");
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ((*update)["version"], "0.2.0");
  EXPECT_EQ(broken.targets().size(), 1u);

  commands::CommandTable only_refused;
  table_ = std::move(only_refused);
  install({"http://updates.example.test/latest.json"}, signer_.public_key());
  auto refused = call("plugin:updater|check");
  ASSERT_FALSE(refused);
  // With no other endpoint to try, the refusal becomes the error of the check.
  EXPECT_NE(refused.error().find("updates travel over https only"), std::string::npos)
      << refused.error();
}

TEST_F(UpdaterPluginTest, install_replaces_the_executable_and_reports_progress) {
  server_.set_release("0.2.0", "notes", signer_.sign(payload_));
  install({server_.endpoint()}, signer_.public_key());
  uint32_t rid = found_update();
  auto done = call("plugin:updater|download_and_install", {{"rid", rid}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read(target_), payload_);
  EXPECT_EQ(folder(), std::vector<std::string>{"lorvo"});

  // Progress is reported on a channel named after the handle; rid 7 would use
  // plugin:updater/progress/7.
  std::string channel = "plugin:updater/progress/" + std::to_string(rid);
  std::vector<std::string> kinds;
  uint64_t received = 0;
  json started;
  for (const auto& e : app_.events()) {
    if (e.event != channel) continue;
    EXPECT_EQ(e.target, "main");
    kinds.push_back(e.payload["event"]);
    if (kinds.back() == "Started") started = e.payload["data"];
    if (kinds.back() == "Progress") received += e.payload["data"]["chunkLength"].get<uint64_t>();
  }
  ASSERT_GE(kinds.size(), 4u);  // several pieces of 600 KiB
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(started["contentLength"], payload_.size());
  // Each chunkLength is the size of one piece, not a running total, so the sum must be the full
  // 614412.
  EXPECT_EQ(received, payload_.size());
}

TEST_F(UpdaterPluginTest, nothing_is_installed_without_a_verified_signature) {
  fakes::UpdateSigner stranger;
  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    std::string served;
    const char* error;
  };
  // The first row has a matching signature and still fails, as there is no key to check it with;
  // the second serves one byte more than was signed; the third is signed with a key other than the
  // configured one.
  const Case cases[] = {
      {"no public key", "", signer_.sign(payload_), payload_,
       "Refusing to install the update: the updater has no public key configured"},
      {"tampered payload", signer_.public_key(), signer_.sign(payload_), payload_ + "!",
       "the update's signature does not match its payload"},
      {"signed by another key", signer_.public_key(), stranger.sign(payload_), payload_,
       "the update was signed with another key than the updater's public key"},
  };
  for (const auto& c : cases) {
    table_ = commands::CommandTable();
    server_.set_release("0.2.0", "notes", c.signature);
    server_.set_payload(c.served);
    install({server_.endpoint()}, c.pubkey);
    // The check is expected to succeed in each case, so the signature is judged at install and not
    // before.
    uint32_t rid = found_update();
    auto done = call("plugin:updater|download_and_install", {{"rid", rid}});
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    // A refusal must leave the old program as it was and no partial file next to it.
    EXPECT_EQ(read(target_), "old program") << c.name;
    EXPECT_EQ(folder(), std::vector<std::string>{"lorvo"}) << c.name;
  }
}

TEST_F(UpdaterPluginTest, a_closed_handle_cannot_be_installed) {
  server_.set_release("0.2.0", "notes", signer_.sign(payload_));
  install({server_.endpoint()}, signer_.public_key());
  uint32_t rid = found_update();
  // Closing drops the update behind the handle, so the same rid then fails both for an install and
  // for a second close.
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", rid}}));
  auto done = call("plugin:updater|download_and_install", {{"rid", rid}});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no update with id " + std::to_string(rid));
  auto again = call("plugin:resources|close", {{"rid", rid}});
  ASSERT_FALSE(again);
  EXPECT_EQ(read(target_), "old program");
}

}  // namespace
}  // namespace lorvo::framework::plugins
