// The URL and path scopes of the HTTP plugin and the opener.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/capabilities.h"
#include "framework/url_scope.h"

namespace lorvo::framework::url_scope {
namespace {

// Checks which URLs and file paths the scopes let through. http_allowed takes the default HTTP
// scope, url_allowed a list of glob patterns, and path_allowed patterns in which a name such as
// $APPLOG stands for a folder from a list of bases. What matches no pattern is refused, and so is
// text that is not a URL.
TEST(UrlScope, http_scope_admits_loopback_services_and_web_hosts_only) {
  auto scope = capabilities::default_http_scope();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://localhost:11434/api/tags", true},
      {"http://127.0.0.1:8000/v1/audio", true},
      {"http://localhost", true},
      {"http://127.0.0.1/", true},
      {"https://api.groq.com/openai/v1/models?x=1", true},
      {"https://example.com", true},
      {"http://example.com:8080/v1/chat", true},
      {"HTTP://LOCALHOST:80/x", true},
      {"http://example.com/", false},
      {"http://localhost:1@evil.example/", false},
      {"ftp://localhost/", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http_allowed(scope, c.url), c.allowed) << c.url;
}

// With kWithinPart, * matches b but not b/c, while ** crosses slashes and may match nothing, as in
// a/. With kAnything a single * crosses them too.
TEST(UrlScope, glob_stars_stop_at_slashes_unless_doubled) {
  EXPECT_TRUE(glob_match("a/*/c", "a/b/c", Star::kWithinPart));
  EXPECT_FALSE(glob_match("a/*", "a/b/c", Star::kWithinPart));
  EXPECT_TRUE(glob_match("a/**", "a/b/c", Star::kWithinPart));
  EXPECT_TRUE(glob_match("a/**", "a/", Star::kWithinPart));
  EXPECT_TRUE(glob_match("https://*", "https://x/y", Star::kAnything));
}

TEST(UrlScope, opener_urls_are_web_mail_and_telephone_links) {
  std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  EXPECT_TRUE(url_allowed(scope, "https://example.com/docs/page"));
  EXPECT_TRUE(url_allowed(scope, "mailto:help@example.com"));
  EXPECT_TRUE(url_allowed(scope, "tel:+123"));
  EXPECT_FALSE(url_allowed(scope, "file:///etc/passwd"));
  EXPECT_FALSE(url_allowed(scope, "javascript:alert(1)"));
  EXPECT_FALSE(url_allowed(scope, "smb://host/share"));
}

TEST(UrlScope, opener_paths_stay_inside_the_log_folder) {
  // The process id keeps runs at the same time out of each other's folder.
  auto root = std::filesystem::temp_directory_path() / ("scope-" + std::to_string(getpid()));
  auto logs = root / "logs";
  std::filesystem::create_directories(logs / "old");
  std::ofstream(logs / "lorvo.log") << "x";
  std::filesystem::create_symlink("/etc", logs / "etc-link");
  std::vector<std::string> scope = {"$APPLOG", "$APPLOG/**"};
  std::vector<PathBase> bases = {{"$APPLOG", logs}};
  EXPECT_TRUE(path_allowed(scope, bases, logs));
  EXPECT_TRUE(path_allowed(scope, bases, logs / "lorvo.log"));
  EXPECT_TRUE(path_allowed(scope, bases, logs / "old" / "x.log"));
  EXPECT_FALSE(path_allowed(scope, bases, logs / ".." / "secret"));
  // The link is followed before matching, so this counts as /etc/passwd and not as a file under
  // logs.
  EXPECT_FALSE(path_allowed(scope, bases, logs / "etc-link" / "passwd"));
  // logs-other begins with the same letters as logs, so comparing plain text prefixes would let it
  // in.
  EXPECT_FALSE(path_allowed(scope, bases, root / "logs-other" / "x"));
  EXPECT_FALSE(path_allowed(scope, bases, "lorvo.log"));
  // remove_all deletes the link itself and not the /etc it points to.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace lorvo::framework::url_scope
