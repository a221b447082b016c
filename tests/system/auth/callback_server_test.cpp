// The loopback callback server over real sockets: what it answers, what it
// accepts, and that stray connections never end a sign-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "fakes/log_capture.h"
#include "support/descriptors.h"
#include "system/auth/callback_server.h"
#include "system/auth/enterprise_oidc.h"
#include "system/auth/google_oauth.h"
#include "system/auth/secure_random.h"
#include "system/auth/url_form.h"

namespace lorvo::system::auth {
namespace {

using namespace std::chrono_literals;

// The caller owns the returned descriptor and has to close it. Port and address are converted to
// network byte order, as the socket calls expect.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Sends `request` on a new connection and returns the whole answer.
std::string roundtrip(uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  // MSG_NOSIGNAL makes a send to a closed connection return an error instead of killing the test
  // process with SIGPIPE.
  if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Reading goes on until recv reports the end, so this returns only because the server closes
  // each connection after its answer.
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, size_t(n));
  ::close(fd);
  return answer;
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Runs the Google sign-in server on its own thread. The future comes from std::async, so
// destroying it waits for the server to return; the deadline keeps a failed test from hanging
// there.
struct Server {
  uint16_t port = 0;
  std::future<Result<std::string>> code;

  explicit Server(std::string state, std::chrono::milliseconds deadline = 10s) {
    auto listener = LoopbackListener::bind_any_port();
    EXPECT_TRUE(listener);
    // Read before the listener is moved into the task, since it no longer belongs to this scope
    // afterwards.
    port = *listener->port();
    code = std::async(std::launch::async, [l = std::move(*listener), state, deadline]() mutable {
      return google_oauth::run_local_http_server(std::move(l), state, deadline);
    });
  }
};

TEST(CallbackServer, stray_connections_are_answered_and_the_real_callback_still_completes) {
  Server server("S1");
  // A speculative connection that sends nothing and closes.
  ::close(connect_to(server.port));
  EXPECT_EQ(roundtrip(server.port, get("/favicon.ico")),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nContent-Type: text/html; charset=utf-8\r\n\r\nNot found");
  // The trailing slash makes this a different path, so even a valid code and state do not count.
  EXPECT_EQ(roundtrip(server.port, get("/callback/?code=c&state=S1")).substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(roundtrip(server.port, "GET /callback?code=\xff\xfe HTTP/1.1\r\n\r\n").substr(0, 24),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(roundtrip(server.port, "ONEWORD\r\n\r\n").substr(0, 24), "HTTP/1.1 400 Bad Request");
  // The request line never ends, yet an answer comes: the length limit applies while the line is
  // still being read.
  EXPECT_EQ(roundtrip(server.port, "GET /callback?code=" + std::string(5000, 'a')).substr(0, 25),
            "HTTP/1.1 414 URI Too Long");
  EXPECT_EQ(roundtrip(server.port, get("/callback")).substr(0, 24), "HTTP/1.1 400 Bad Request");
  // The code is present but the state is not S1, so the callback is refused and the server goes on
  // waiting.
  EXPECT_EQ(roundtrip(server.port, get("/callback?code=c&state=S2")).substr(0, 24), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(roundtrip(server.port, get("/callback?error=access_denied&state=S1")).substr(0, 24),
            "HTTP/1.1 400 Bad Request");
  // A timeout here means the server is still running, so none of the requests above has ended the
  // sign-in.
  ASSERT_EQ(server.code.wait_for(0s), std::future_status::timeout);

  // Passes on several rules at once: the method is not limited to GET, "/x/../callback" resolves
  // to "/callback", the later state=S1 wins over state=wrong, and "a+b%2Fc" decodes to "a b/c".
  std::string done = roundtrip(server.port, "POST /x/../callback?state=wrong&code=a+b%2Fc&state=S1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(done, "HTTP/1.1 200 OK\r\nContent-Length: 61\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                  "<html><body><h1>You can close this window.</h1></body></html>");
  auto code = server.code.get();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, "a b/c");
}

TEST(CallbackServer, an_idle_connection_held_open_does_not_hold_up_the_callback) {
  auto listener = LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener);
  uint16_t port = *listener->port();
  CallbackServerSpec spec;
  spec.timeout_text = "timed out";
  // Both this timeout and the overall deadline are an hour, so neither can free the server within
  // the 30 seconds allowed below. The test passes only if the idle connection is served alongside
  // the real one.
  spec.read_timeout = std::chrono::hours(1);
  spec.accepts = [](const CallbackParams& p) { return p.count("code") > 0; };
  auto result = std::async(std::launch::async, [l = std::move(*listener), spec]() mutable {
    return serve_callback(std::move(l), spec, std::chrono::hours(1));
  });
  int idle = connect_to(port);
  ::send(idle, "GET /call", 9, MSG_NOSIGNAL);  // half a request line, then silence
  EXPECT_EQ(roundtrip(port, get("/callback?code=x")).substr(0, 15), "HTTP/1.1 200 OK");
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  ::close(idle);
  EXPECT_EQ(result.get()->at("code"), "x");
}

TEST(CallbackServer, running_out_of_descriptors_pauses_accepting_and_the_sign_in_goes_on) {
  fakes::LogCapture log;
  auto listener = LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener);
  uint16_t port = *listener->port();
  CallbackServerSpec spec;
  spec.timeout_text = "timed out";
  spec.accepts = [](const CallbackParams& p) { return p.count("code") > 0; };
  // The low limit leaves few descriptors to use up. It is measured after the listener is open, so
  // the listener is already in the count.
  testing::ScopedDescriptorLimit limit(testing::open_descriptor_count() + 32);
  ASSERT_TRUE(limit.ok());
  auto result = std::async(std::launch::async, [l = std::move(*listener), spec]() mutable {
    return serve_callback(std::move(l), spec, std::chrono::hours(1));
  });
  // The browser's connection arrives while the process has no descriptor
  // left for the server to take it with.
  int browser = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(browser, 0);
  // Created after the browser's socket, which needs a descriptor of its own; from here on the
  // server has none for accepting.
  testing::DescriptorFiller filler;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Succeeds although the server cannot accept, because the kernel completes the handshake for a
  // listening socket. The request then waits in the socket's buffer.
  ASSERT_EQ(::connect(browser, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string request = get("/callback?code=late");
  ASSERT_EQ(::send(browser, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Descriptors may be released only after the failure has been logged; earlier, the server might
  // accept at once and never meet the shortage.
  EXPECT_TRUE(testing::wait_until([&] {
    return log.contains("Sign-in callback (OAuth) accept failed, retrying: Too many open files");
  })) << log.dump();
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "the sign-in did not end";
  filler.release();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  auto code = result.get();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code->at("code"), "late");
  // The shortage lasts across the wait above, yet it is logged once and not for every retry.
  EXPECT_EQ(log.count("accept failed"), 1u) << log.dump();
  ::close(browser);
}

TEST(CallbackServer, accepts_an_empty_code_and_times_out_without_a_callback) {
  Server empty("S");
  roundtrip(empty.port, get("/callback?state=S&code="));
  auto code = empty.code.get();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, "");

  // The short deadline is what ends this server: the connection opened next sends nothing, and
  // get() blocks until the time is up.
  Server idle("S", 300ms);
  // A connection that stays open without a request is bounded by the deadline.
  int silent = connect_to(idle.port);
  auto result = idle.code.get();
  ::close(silent);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Timed out waiting for Google authentication");
}

// The first request has no refreshToken and is refused without ending the wait. The second lacks
// authId and email, which are optional and come out as empty text.
TEST(CallbackServer, enterprise_callback_needs_both_tokens_and_fills_absent_optionals_with_empty_text) {
  auto listener = LoopbackListener::bind_any_port();
  ASSERT_TRUE(listener);
  uint16_t port = *listener->port();
  auto payload = std::async(std::launch::async, [l = std::move(*listener)]() mutable {
    return enterprise_oidc::run_local_http_server(std::move(l), "ST", 10s);
  });
  EXPECT_EQ(roundtrip(port, get("/callback?token=t&state=ST")).substr(0, 24), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(roundtrip(port, get("/callback?token=t&refreshToken=r&state=ST")).substr(0, 15), "HTTP/1.1 200 OK");
  auto got = payload.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(domain::to_json(*got).dump(), R"({"token":"t","refreshToken":"r","state":"ST","authId":"","email":""})");
}

TEST(SignInValues, state_and_pkce_are_url_safe_and_the_challenge_hashes_the_verifier) {
  auto state = enterprise_oidc::random_string(32);
  // 32 random bytes are 256 bits; at 6 bits a character that takes 43 characters of unpadded
  // base64url.
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(state, enterprise_oidc::random_string(32));
  // Worked out with the openssl command-line tool.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K9XrUkj2Ah8nB7-zG9e12AzXMa"), "2IWT3II5y_MnbxVal0w9GvUDYvbCEDh00P_wCQHrQJk");
}

TEST(UrlForm, encodes_and_decodes_like_browsers) {
  // The base address is used as given, so its trailing slash yields a double one. In the query a
  // space becomes "+", while "&" and "/" are percent-encoded so that the provider cannot add
  // parameters.
  EXPECT_EQ(enterprise_oidc::build_authorize_url("https://gw.example/", "acme corp&/x", 51234, "S-_"),
            "https://gw.example//auth/oidc/authorize?provider_id=acme+corp%26%2Fx&local_port=51234&state=S-_");
  // The empty piece between "&&" yields no pair, and "b" without "=" gets an empty value. In the
  // last value %41 becomes A, the malformed %zz stays as written, "+" becomes a space and the lone
  // byte %ff, which is not valid UTF-8, turns into U+FFFD.
  auto pairs = form_decode("a=1&&b&c=%41%zz+%E2%82%AC%ff");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2].second, "A%zz \u20ac\ufffd");
  // "." is dropped and the two ".." remove b and a, leaving "/callback". The fragment does not
  // reach the query.
  auto target = parse_callback_target("/a/./b/../../callback?x=1#frag");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/callback");
  EXPECT_EQ(target->query, "x=1");
  // Only a plain path is taken as a target; an absolute URL is refused even though its path is
  // "/callback".
  EXPECT_FALSE(parse_callback_target("http://evil/callback"));
}

}  // namespace
}  // namespace lorvo::system::auth
