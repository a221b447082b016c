// Semantic versions: what parses, and which release counts as newer.
#include "system/update/version.h"

#include <gtest/gtest.h>

namespace lorvo::system::update {
namespace {

TEST(SemVer, parses_versions_and_refuses_malformed_text) {
  struct Case {
    const char* text;
    bool valid;
  };
  // A leading v is accepted, though the text is otherwise held to the strict form: no leading
  // zeros in the core numbers (01.2.3) or in a numeric pre-release part (1.2.3-01), no empty part
  // after -, + or between dots, and no blank in front.
  const Case cases[] = {
      {"0.1.32", true},
      {"v1.2.3", true},
      {"1.2.3-beta.1", true},
      {"1.2.3+build.7", true},
      {"1.2.3-rc.1+linux", true},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.2.3-", false},
      {"1.2.3-beta..1", false},
      {"1.2.3-01", false},
      {"1.2.x", false},
      {"", false},
      {"1.2.3-beta_1", false},
      {"1.2.3+", false},
      {" 1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
}

TEST(SemVer, newer_follows_semantic_version_precedence) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  };
  // The comparison is strict, so an equal version is not newer. Core numbers decide first; at
  // 1.0.0 against 1.0.0-rc.1 they tie, and the version without a pre-release part wins. Numeric
  // parts such as rc.10 and rc.9 compare as numbers.
  const Case cases[] = {
      {"0.1.33", "0.1.32", true},
      {"0.1.32", "0.1.32", false},
      {"0.1.31", "0.1.32", false},
      {"0.2.0", "0.1.99", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.10", "0.1.9", true},  // numbers, not text
      {"1.0.0", "1.0.0-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", false},
      {"1.0.0-rc.2", "1.0.0-rc.1", true},
      {"1.0.0-rc.10", "1.0.0-rc.9", true},
      {"1.0.0-beta", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // text ranks above numbers
      {"1.0.0-alpha.1", "1.0.0-alpha", true},       // longer above its prefix
      {"1.0.0+build.2", "1.0.0+build.1", false},    // build metadata is ignored
      {"v0.1.33", "0.1.32", true},
  };
  for (const auto& c : cases) {
    auto candidate = parse_semver(c.candidate);
    auto running = parse_semver(c.running);
    // Both must have parsed before they are dereferenced; the message names the pair, as either
    // one could be at fault.
    ASSERT_TRUE(candidate && running) << c.candidate << " " << c.running;
    EXPECT_EQ(is_newer(*candidate, *running), c.newer) << c.candidate << " over " << c.running;
  }
}

}  // namespace
}  // namespace lorvo::system::update
