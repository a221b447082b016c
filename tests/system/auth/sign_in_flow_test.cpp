// The sign-in and credential commands run for real through the dispatcher:
// a scripted browser follows the sign-in pages (fake provider and gateway on
// loopback) to our callback, after a speculative connection of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "commands/command_table.h"
#include "fakes/fake_oauth_provider.h"
#include "fakes/loopback_http_server.h"
#include "fakes/test_ca.h"
#include "state/google_oauth.h"
#include "support/fake_app.h"
#include "system/auth/browser.h"
#include "system/auth/secure_random.h"
#include "system/auth/url_form.h"
#include "system/http/http_client.h"

namespace lorvo {
namespace {

namespace fs = std::filesystem;
using commands::json;
using testing::call_command;
using testing::FakeApp;

// Plays the user's browser: opens a connection to the callback port that it
// never uses (as browsers do ahead of time), then follows the sign-in page's
// redirects to the callback.
struct ScriptedBrowser {
  std::shared_ptr<system::http::HttpClient> client;
  // Keeps the started transfers for as long as the browser exists. Being declared after client,
  // this list is destroyed before the browser's own reference to the client.
  std::vector<std::shared_ptr<system::http::Transfer>> visits;
  std::vector<std::string> urls;
  // Held while the opener appends to urls and visits.
  std::mutex mutex;

  // Gives the client the test CA file, so it can load pages whose certificate was issued by that
  // CA.
  ScriptedBrowser() {
    system::http::ClientOptions options;
    options.ca_file = fakes::test_certificates().ca_file;
    client = *system::http::HttpClient::create(options);
  }

  static void preconnect(const std::string& url) {
    std::smatch m;
    if (!std::regex_search(url, m, std::regex("(?:local_port=|127\\.0\\.0\\.1%3A)(\\d+)"))) return;
    // Connects and closes without sending a byte. The callback listener must get past this empty
    // connection and still accept the real one.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(std::stoi(m[1])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  }

  // Registers an opener that records and visits the URL instead of launching a real browser. It
  // holds a bare pointer to this object, so it may be called only while the browser is alive.
  void manage_in(FakeApp& app) {
    app.state().manage(std::make_shared<system::auth::BrowserOpener>(system::auth::BrowserOpener{
        [this](const std::string& url, std::function<void(Status)> done) {
          // Goes before the real visit, so the unused connection is made first.
          preconnect(url);
          system::http::Request request;
          request.url = url;
          std::lock_guard lock(mutex);
          urls.push_back(url);
          visits.push_back(client->start(std::move(request)));
          // Reports success as soon as the visit has started, not when the page has loaded, so the
          // command must wait for the callback by itself. The lock is still held here, so done
          // must not call the opener again.
          done({});
        }}));
  }
};

// A folder of its own for one test, with a random suffix so that runs do not collide, removed with
// its contents when the object goes.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("lorvo-auth-" + system::auth::secure_random_base64url(6));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// Returns the decoded value of the first parameter with this name, or an empty string when there
// is none. Without a '?' find gives npos, npos + 1 wraps to 0, and the whole text is read as a
// query.
std::string query_value(const std::string& url, const std::string& name) {
  for (auto& [k, v] : system::auth::form_decode(url.substr(url.find('?') + 1)))
    if (k == name) return v;
  return "";
}

// Each test gets a fresh app, command table and browser, while trust in the test CA is set up once
// for the suite. Environment variables set by a test stay set for the process, so a test must set
// the ones it depends on.
class SignInFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fakes::trust_test_ca(); }
  FakeApp app;
  commands::CommandTable table = commands::build_command_table();
  ScriptedBrowser browser;
};

TEST_F(SignInFlow, google_sign_in_exchanges_the_code_verifies_the_token_and_emits_the_user) {
  fakes::FakeOAuthProvider google;
  // The command takes no time argument, so exp has to be based on the real clock, unlike the fixed
  // time of the token tests.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  google.set_claims({{"iss", "https://accounts.test"}, {"sub", "1234"}, {"aud", "client-1"}, {"exp", now + 600},
                     {"email", "ada@example.test"}});
  setenv("LORVO_GOOGLE_AUTH_URL", google.authorize_url().c_str(), 1);
  setenv("LORVO_GOOGLE_TOKEN_URL", google.token_url().c_str(), 1);
  setenv("LORVO_GOOGLE_CERTS_URL", google.certs_url().c_str(), 1);
  setenv("LORVO_GOOGLE_ISSUER", "accounts.test", 1);
  browser.manage_in(app);

  // Without a configured client nothing starts.
  auto empty = std::make_shared<state::oauth::GoogleOAuthStateInner>();
  app.state().manage(std::make_shared<state::GoogleOAuthState>(state::GoogleOAuthState{empty}));
  auto refused = call_command(table, app, "start_google_sign_in");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Google OAuth client id/secret not configured. Set LORVO_GOOGLE_CLIENT_ID and LORVO_GOOGLE_CLIENT_SECRET.");
  // The refusal has to come before the browser is opened.
  EXPECT_TRUE(browser.urls.empty());
  empty->config = state::oauth::GoogleOAuthConfig{"client-1", "secret 1"};

  auto reply = call_command(table, app, "start_google_sign_in");
  ASSERT_TRUE(reply) << reply.error();
  // The command itself returns null; the tokens and the user travel in the event.
  EXPECT_EQ(*reply, json(nullptr));
  auto event = app.wait_for_event("lorvo:google-auth", 0);
  ASSERT_TRUE(event);
  // The ID token is copied from the event, so this comparison does not test its value. Comparing
  // the dumped text does require the absent refresh token, name and picture to be present as null.
  EXPECT_EQ(event->payload.dump(),
            json({{"idToken", event->payload["idToken"]}, {"accessToken", "access-1"}, {"refreshToken", nullptr},
                  {"expiresIn", 3599}, {"tokenType", "Bearer"},
                  {"user", {{"sub", "1234"}, {"email", "ada@example.test"}, {"name", nullptr}, {"picture", nullptr}}}})
                .dump());

  ASSERT_EQ(browser.urls.size(), 1u);
  const std::string& url = browser.urls[0];
  std::vector<std::string> names;
  for (auto& [k, v] : system::auth::form_decode(url.substr(url.find('?') + 1))) names.push_back(k);
  // Pins the order of the parameters as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                             "code_challenge_method", "state", "access_type", "prompt"}));
  EXPECT_NE(url.find("&scope=openid+email+profile&"), std::string::npos);
  auto requests = google.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  auto form = system::auth::form_decode(requests[0].body);
  ASSERT_EQ(form.size(), 6u);
  // The space in the code and in the client secret must survive form encoding and decoding.
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"code", "the code"}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"client_secret", "secret 1"}));
  // OAuth requires the exchange to repeat the redirect address of the authorization request, so
  // both must carry the same callback port.
  EXPECT_EQ(form[3].second, query_value(url, "redirect_uri"));
  EXPECT_EQ(form[4].second, "authorization_code");
  EXPECT_EQ(form[5].first, "code_verifier");
  // Ties the two halves of PKCE together: the challenge computed from the verifier sent now must
  // equal the one the browser carried earlier.
  EXPECT_EQ(system::auth::pkce_challenge(form[5].second), query_value(url, "code_challenge"));
  EXPECT_EQ(requests[0].header("User-Agent"), "lorvo-desktop");

  // A rejected exchange ends the attempt with the status and emits nothing more.
  google.set_token_status(401);
  auto rejected = call_command(table, app, "start_google_sign_in");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "Google token endpoint responded with status 401 Unauthorized");
  EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(SignInFlow, enterprise_sign_in_follows_the_gateway_back_to_the_callback) {
  // Stands in for the gateway: it reads local_port and state from the request and redirects
  // straight to the callback with the tokens in the query. State is decoded by query_value, so it
  // is encoded again for the new URL. Other paths get a 404 and never reach the callback.
  fakes::LoopbackHttpServer gateway([](const fakes::HttpRequest& r) {
    if (r.path() != "/auth/oidc/authorize") return fakes::HttpAction::json(404, "{}");
    fakes::HttpAction a;
    a.status = 302;
    a.headers = {{"Location", "http://127.0.0.1:" + query_value(r.target, "local_port") +
                                  "/callback?token=tk&refreshToken=rt&email=a%40b.test&state=" +
                                  system::auth::form_encode_component(query_value(r.target, "state"))}};
    return a;
  });
  browser.manage_in(app);
  auto reply = call_command(table, app, "start_enterprise_oidc_sign_in",
                            {{"gatewayUrl", gateway.base_url()}, {"providerId", "acme corp"}});
  ASSERT_TRUE(reply) << reply.error();
  auto event = app.wait_for_event("lorvo:enterprise-oidc-auth", 0);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->target, "");
  ASSERT_EQ(browser.urls.size(), 1u);
  // The redirect carries no authId, and the event reports it as an empty string, not null. The
  // email arrives as a%40b.test and must come out decoded.
  EXPECT_EQ(event->payload.dump(), json({{"token", "tk"}, {"refreshToken", "rt"},
                                         {"state", query_value(browser.urls[0], "state")}, {"authId", ""},
                                         {"email", "a@b.test"}})
                                       .dump());
  EXPECT_NE(browser.urls[0].find("/auth/oidc/authorize?provider_id=acme+corp&local_port="), std::string::npos);

  auto unsafe = call_command(table, app, "start_enterprise_oidc_sign_in",
                             {{"gatewayUrl", "file:///etc"}, {"providerId", "x"}});
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error(), "The enterprise gateway URL must start with http:// or https://.");
  // Still the one URL from the first attempt: a gateway address with another scheme is refused
  // before the browser is asked to open it.
  EXPECT_EQ(browser.urls.size(), 1u);
}

TEST_F(SignInFlow, enterprise_target_file_table) {
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
  fs::path dir = config.path / "com.lorvo.desktop";
  fs::create_directories(dir);
  fs::path file = dir / "enterprise.json";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the command reads it. Opening it also truncates what the previous case left.
  auto write = [&](const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; };

  auto missing = call_command(table, app, "read_enterprise_target");
  ASSERT_TRUE(missing) << missing.error();
  // A missing file is a success with null as its text, and the path is returned all the same. An
  // empty file, the first case below, gives an empty string instead.
  EXPECT_EQ(*missing, json::array({file.string(), nullptr}));

  struct Case {
    const char* name;
    std::string bytes;
    json text;
  };
  // Texts with zero bytes need an explicit length, or the literal would end at the first zero. In
  // the little-endian case the mark takes 2 bytes and three characters take 6; the ninth byte,
  // '!', is half a unit and is dropped. Without a mark the bytes are kept as they are, zeros
  // included.
  std::vector<Case> cases = {
      {"empty", "", ""},
      {"utf-8 with mark", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
      {"utf-16 le", std::string("\xFF\xFE{\0\xE9\0}\0!", 9), "{\xC3\xA9}"},
      {"utf-16 be", std::string("\xFE\xFF\0{\0}", 6), "{}"},
      {"utf-16 without mark", std::string("{\0}\0", 4), std::string("{\0}\0", 4)},
      {"not json", "gateway", "gateway"},
  };
  for (const auto& c : cases) {
    write(c.bytes);
    auto reply = call_command(table, app, "read_enterprise_target");
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(*reply, json::array({file.string(), c.text})) << c.name;
  }
  // C3 opens a two-byte UTF-8 sequence, but 28 is '(' and cannot continue it, so decoding must
  // fail.
  write("{\"a\":\"\xC3\x28\"}");
  auto invalid = call_command(table, app, "read_enterprise_target");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().rfind("Failed to decode enterprise.json: ", 0), 0u);

  fs::remove(file);
  // A folder in the file's place makes the read fail. It must surface as an error and not be taken
  // for a missing file.
  fs::create_directory(file);
  auto folder = call_command(table, app, "read_enterprise_target");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST_F(SignInFlow, claude_request_relays_the_token_headers_and_body_in_order) {
  TempDir home;
  setenv("HOME", home.path.c_str(), 1);
  // The null system prompt must be left out of the request body, as the body check further down
  // shows.
  json args = {{"args", {{"model", "m-1"}, {"maxTokens", 32}, {"system", nullptr},
                         {"messages", {{{"role", "user"}, {"content", "hi"}}}}}}};
  auto absent = call_command(table, app, "claude_oauth_request", args);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "Claude Code credentials not found. Sign in with Claude Code first (run `claude` in a terminal).");

  fs::create_directories(home.path / ".claude");
  auto credentials = [&](const std::string& text) { std::ofstream(home.path / ".claude" / ".credentials.json") << text; };
  // A token of the wrong type counts as no token; the number is not turned into text.
  credentials(R"({"claudeAiOauth":{"accessToken":7}})");
  EXPECT_EQ(call_command(table, app, "read_claude_oauth_token").error(), "No Claude OAuth access token found in credentials file");
  credentials("{");
  EXPECT_EQ(call_command(table, app, "read_claude_oauth_token").error().rfind("Failed to parse credentials file: ", 0), 0u);
  credentials(R"({"claudeAiOauth":{"accessToken":"tok-1","refreshToken":"r"}})");
  EXPECT_EQ(*call_command(table, app, "read_claude_oauth_token"), json("tok-1"));

  std::vector<fakes::HttpRequest> seen;
  std::mutex m;
  unsigned status = 200;
  // The handler captures status by reference, so assigning it later changes the next answer. The
  // lock guards seen against handler calls that overlap.
  fakes::LoopbackHttpServer api([&](const fakes::HttpRequest& r) {
    std::lock_guard lock(m);
    seen.push_back(r);
    return fakes::HttpAction::json(status, R"({"content":[{"type":"text","text":"hello"}]})");
  });
  // The base address ends in a slash on purpose: the request must still go to /v1/messages with a
  // single slash.
  setenv("LORVO_ANTHROPIC_API_BASE", (api.base_url() + "/").c_str(), 1);
  auto reply = call_command(table, app, "claude_oauth_request", args);
  ASSERT_TRUE(reply) << reply.error();
  // The reply is the response body as one JSON string, not a parsed object.
  EXPECT_EQ(*reply, json(R"({"content":[{"type":"text","text":"hello"}]})"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/messages");
  EXPECT_EQ(seen[0].body, R"({"max_tokens":32,"messages":[{"role":"user","content":"hi"}],"model":"m-1"})");
  // Keeps only the headers the command sets itself, in the order they arrived, so that those added
  // by the HTTP client do not matter.
  std::vector<std::string> ours;
  for (const auto& [name, value] : seen[0].headers)
    if (name == "Authorization" || name.rfind("anthropic-", 0) == 0 || name == "Content-Type")
      ours.push_back(name + ": " + value);
  EXPECT_EQ(ours, (std::vector<std::string>{"Authorization: Bearer tok-1", "anthropic-version: 2023-06-01",
                                            "anthropic-beta: oauth-2025-04-20", "Content-Type: application/json"}));

  // Even a 201 is reported as a failure, with the status followed by the body as the error text.
  status = 201;
  // Unlike null, an empty system prompt is sent on, as the check of the second body shows.
  args["args"]["system"] = "";
  auto created = call_command(table, app, "claude_oauth_request", args);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), R"(201 {"content":[{"type":"text","text":"hello"}]})");
  EXPECT_NE(seen[1].body.find(R"("model":"m-1","system":"")"), std::string::npos);

  auto bad = call_command(table, app, "claude_oauth_request", {{"args", {{"model", "m"}, {"messages", json::array()}}}});
  ASSERT_FALSE(bad);
  // The message names the field as the caller spells it, maxTokens, not max_tokens as in the
  // outgoing body.
  EXPECT_EQ(bad.error(), "invalid args `args` for command `claude_oauth_request`: missing field `maxTokens`");
}

TEST(GoogleOAuthConfig, reads_both_values_trimmed_and_refuses_blanks) {
  setenv("LORVO_GOOGLE_CLIENT_ID", " id-1\n", 1);
  setenv("LORVO_GOOGLE_CLIENT_SECRET", "\tsecret ", 1);
  auto config = state::oauth::GoogleOAuthConfig::from_env();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->client_id, "id-1");
  EXPECT_EQ(config->client_secret, "secret");
  // The secret is still set here, so a blank id alone is enough to refuse the configuration.
  setenv("LORVO_GOOGLE_CLIENT_ID", "   ", 1);
  EXPECT_FALSE(state::oauth::GoogleOAuthConfig::from_env());
  // Tests the case with neither variable set, and also keeps these values from reaching later
  // tests in the same process.
  unsetenv("LORVO_GOOGLE_CLIENT_ID");
  unsetenv("LORVO_GOOGLE_CLIENT_SECRET");
  EXPECT_FALSE(state::oauth::GoogleOAuthConfig::from_env());
}

}  // namespace
}  // namespace lorvo
