// The update manifest: the release it gives for this platform, what makes it
// unusable, the endpoint placeholders and the address rule.
#include "system/update/manifest.h"

#include <gtest/gtest.h>

namespace lorvo::system::update {
namespace {

// The same text serves as the lookup key under "platforms" and as the name inside the expected
// error messages, so changing it means changing the JSON bodies and errors below too.
constexpr const char* kPlatform = "linux-x86_64";

TEST(UpdateManifest, reads_the_release_of_this_platform) {
  // The mac entry stands first in "platforms", so a parser that took the first entry instead of
  // looking up the key would return mac.tar.gz and fail here.
  auto release = parse_manifest(R"({
    "version": "0.2.0", "notes": "**Faster** start", "pub_date": "2026-12-01T09:30:00Z",
    "platforms": {
      "darwin-aarch64": {"url": "https://example.test/mac.tar.gz", "signature": "bWFj"},
      "linux-x86_64": {"url": "https://example.test/lorvo", "signature": "c2ln"}
    }})",
                                kPlatform);
  // ASSERT ends the test on failure, because the lines below dereference the result; error() is
  // evaluated just in that failing case.
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->notes, "**Faster** start");
  EXPECT_EQ(release->pub_date, "2026-12-01T09:30:00Z");
  EXPECT_EQ(release->url, "https://example.test/lorvo");
  EXPECT_EQ(release->signature, "c2ln");
  // raw holds the manifest from its top level, not just the entry chosen for the platform.
  EXPECT_TRUE(release->raw.contains("platforms"));
}

TEST(UpdateManifest, notes_and_date_are_optional) {
  auto release = parse_manifest(
      R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://h/x", "signature": "cw=="}}})",
      kPlatform);
  ASSERT_TRUE(release) << release.error();
  // A missing field must come back as an empty optional, which a caller can tell from a note that
  // is present but blank.
  EXPECT_FALSE(release->notes);
  EXPECT_FALSE(release->pub_date);
}

TEST(UpdateManifest, refuses_manifests_it_cannot_use) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The rows pin the order of the checks as well as the texts. `{"platforms": {}}` lacks both a
  // version and a release for linux-x86_64, and the version is what gets reported; "latest" is
  // refused before its empty platforms are looked at. An empty signature counts as a missing one.
  const Case cases[] = {
      {"not json", "the update manifest is not a JSON object"},
      {"[1, 2]", "the update manifest is not a JSON object"},
      {R"({"platforms": {}})", "the update manifest has no \"version\""},
      {R"({"version": "latest", "platforms": {}})",
       "the update manifest's version `latest` is not a semantic version"},
      {R"({"version": "1.0.0"})", "the update manifest has no \"platforms\""},
      {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "https://h/x", "signature": "s"}}})",
       "the update manifest has no release for linux-x86_64"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "the update manifest's linux-x86_64 release has no \"url\""},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://h/x", "signature": ""}}})",
       "the update manifest's linux-x86_64 release has no \"signature\""},
  };
  for (const auto& c : cases) {
    auto release = parse_manifest(c.body, kPlatform);
    ASSERT_FALSE(release) << c.body;
    EXPECT_EQ(release.error(), c.error) << c.body;
  }
}

TEST(UpdateManifest, endpoints_carry_target_arch_and_current_version) {
  // current_version occurs in the path and again in the query, so replacing just the first
  // occurrence would leave a placeholder behind.
  EXPECT_EQ(expand_endpoint(
                "https://u.test/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}",
                "linux", "x86_64", "0.1.32"),
            "https://u.test/linux/x86_64/0.1.32?v=0.1.32");
  EXPECT_EQ(expand_endpoint("https://u.test/latest.json", "linux", "x86_64", "0.1.32"),
            "https://u.test/latest.json");
}

TEST(UpdateManifest, only_https_or_this_machine_over_http) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example.test/latest.json", true},
      {"HTTPS://updates.example.test/x", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://localhost/latest.json", true},
      {"http://LOCALHOST:9/x", true},
      {"http://[::1]:8080/x", true},
      {"http://updates.example.test/latest.json", false},
      {"http://127.0.0.1.example.test/x", false},
      {"http://localhost.example.test/x", false},
      {"http://127.0.0.1@evil.example.test/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///usr/bin/lorvo", false},
      {"updates.example.test/latest.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(check_address(c.url)), c.allowed) << c.url;
  auto refused = check_address("http://updates.example.test/latest.json");
  ASSERT_FALSE(refused);
  // The message is matched loosely, on the word https, so its wording may change as long as it
  // still names the required scheme.
  EXPECT_NE(refused.error().find("https"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace lorvo::system::update
