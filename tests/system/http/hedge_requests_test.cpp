/*
 * Sends the hedge requests and warm-ups to a local fake server, mostly over TLS, and checks the
 * shared clients behind them. The functions under test answer through a callback, so post and warm
 * wrap them into blocking calls with a promise and a future. A test queues replies with push,
 * sends, and then looks at the requests and connections the server recorded. A reply with any
 * status counts as a success; a failure is an error text that begins with "network error: " or,
 * once the body was under way, "read error: ".
 */
#include "system/http/hedge_requests.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/fake_stt_server.h"
#include "fakes/test_ca.h"
#include "system/http/shared_clients.h"

using lorvo::Result;
using lorvo::Status;
using lorvo::domain::HedgeHttpResponse;
using lorvo::fakes::FakeSttServer;
using lorvo::fakes::HttpAction;
using namespace lorvo::system::http;
using namespace std::chrono_literals;

namespace {

// The callback holds the promise by reference, which works because get() keeps this frame waiting
// until a value has been set. A callback that never came would hang the test, and a second one
// would throw from set_value.
Result<HedgeHttpResponse> post(HedgePostRequest request) {
  std::promise<Result<HedgeHttpResponse>> promise;
  auto future = promise.get_future();
  hedge_post_json(std::move(request),
                  [&](Result<HedgeHttpResponse> r) { promise.set_value(std::move(r)); });
  return future.get();
}

// The same wrapper for the warm-up, which reports only success or an error and hands back no
// reply.
Status warm(std::string url) {
  std::promise<Status> promise;
  auto future = promise.get_future();
  hedge_warm_connection(std::move(url), [&](Status s) { promise.set_value(std::move(s)); });
  return future.get();
}

// With fresh left at false the request goes over the pooled client; true asks for a connection of
// its own.
HedgePostRequest request_to(const FakeSttServer& server, std::string body = "{}",
                            bool fresh = false) {
  HedgePostRequest r;
  r.url = server.base_url() + "/v1/chat/completions";
  r.body = std::move(body);
  r.fresh = fresh;
  return r;
}

// A port with nothing listening on it.
uint16_t closed_port() {
  // Starting and stopping a server yields a port that was in use a moment ago and is now closed,
  // so a connection is refused at once and does not run into the time limit.
  FakeSttServer server;
  auto port = server.port();
  server.stop();
  return port;
}

class HedgeRequests : public ::testing::Test {
 protected:
  // The server's certificate comes from the test authority, so that authority has to be trusted
  // before the first request or the TLS handshake fails.
  void SetUp() override { lorvo::fakes::trust_test_ca(); }
  FakeSttServer server_{FakeSttServer::Transport::kHttps};
};

}  // namespace

TEST_F(HedgeRequests, pooled_requests_share_one_connection_and_fresh_ones_open_their_own) {
  // The wrapper waits until the warm-up is finished, so its connection is already open and idle
  // when the first pooled request looks for one.
  ASSERT_TRUE(warm(server_.base_url() + "/"));
  ASSERT_TRUE(post(request_to(server_)));
  ASSERT_TRUE(post(request_to(server_, "{}", false)));
  EXPECT_EQ(server_.connections(), 1u)
      << "the warm-up's connection carries the later pooled requests";

  ASSERT_TRUE(post(request_to(server_, "{}", true)));
  ASSERT_TRUE(post(request_to(server_, "{}", true)));
  EXPECT_EQ(server_.connections(), 3u) << "each fresh request opens a connection of its own";
  // Five requests on three connections: index 0 is the warm-up, 1 and 2 are the pooled posts on
  // connection 1, and 3 and 4 are the fresh ones on connections 2 and 3. The server counts
  // connections from 1.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[3].connection, 2u);
  EXPECT_EQ(requests[4].connection, 3u);
}

TEST_F(HedgeRequests, sends_the_body_and_only_the_given_headers_in_their_order) {
  auto r =
      request_to(server_, std::string(3u << 20, 'x'));  // large enough for libcurl to want "Expect"
  // The names mix upper and lower case to show that they are sent as given. The empty value is a
  // case of its own, because libcurl drops a header written as a name and a colon with nothing
  // after it unless it is given in a special form.
  r.headers = {{"X-Second", "2"}, {"Authorization", "Bearer k"}, {"X-Empty", ""}, {"x-first", "1"}};
  ASSERT_TRUE(post(r));
  auto sent = server_.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body.size(), 3u << 20);
  EXPECT_FALSE(sent.has_header("Expect"));
  EXPECT_FALSE(sent.has_header("Content-Type")) << "no content type unless the caller gives one";
  EXPECT_FALSE(sent.has_header("User-Agent"));
  EXPECT_TRUE(sent.has_header("X-Empty"));
  // Only names the test supplied are collected, so headers the transport adds by itself, such as
  // Host, do not disturb the comparison of the order.
  std::vector<std::string> order;
  for (const auto& [name, value] : sent.headers)
    if (name.rfind("X-", 0) == 0 || name.rfind("x-", 0) == 0 || name == "Authorization")
      order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"X-Second", "Authorization", "X-Empty", "x-first"}));

  // The server's list keeps growing within a test, so this second request is at index 1.
  auto typed = request_to(server_);
  typed.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(post(typed));
  EXPECT_EQ(server_.requests().at(1).header("content-type"), "application/json");
}

TEST_F(HedgeRequests, any_status_is_a_reply_with_the_body_decoded_as_text) {
  struct Case {
    HttpAction reply;
    uint16_t status;
    std::string body;
  };
  // The byte E9 is é in ISO-8859-1 but invalid on its own in UTF-8. The declared charset must
  // therefore be used to arrive at C3 A9.
  HttpAction latin1 = HttpAction::json(200, "caf\xE9");
  latin1.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
  // FF and FE can never occur in UTF-8, and each becomes its own replacement character, EF BF BD.
  HttpAction broken = HttpAction::json(500, "bad \xFF\xFE byte");
  Case cases[] = {
      {HttpAction::json(404, R"({"error":"no such model"})"), 404, R"({"error":"no such model"})"},
      {broken, 500, "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      {latin1, 200, "caf\xC3\xA9"},
      {HttpAction::json(201, ""), 201, ""},
  };
  for (const auto& c : cases) {
    server_.push(c.reply);
    auto r = post(request_to(server_));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST_F(HedgeRequests, warm_up_succeeds_whatever_the_status) {
  // A server may well refuse HEAD with 405. The warm-up has done its work once the connection
  // stands, so the status does not matter.
  server_.push(HttpAction::json(405, ""));
  EXPECT_TRUE(warm(server_.base_url() + "/"));
  server_.push(HttpAction::json(500, "down"));
  EXPECT_TRUE(warm(server_.base_url() + "/"));
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(HedgeRequests, page_input_cannot_reach_other_protocols_or_inject_headers) {
  struct Case {
    std::string url;
    std::vector<Header> headers;
  };
  const std::string ok = server_.base_url() + "/x";
  // The first five cases fail because of the URL, the rest because of a header sent to a good URL.
  // The length 4 in the last one is needed, since a string built from the literal alone would end
  // at the zero byte; the space keeps \0 and 2 from being read as one octal escape.
  Case cases[] = {
      {"file:///etc/passwd", {}},
      {"ftp://127.0.0.1/x", {}},
      {"gopher://127.0.0.1:70/x", {}},
      {"127.0.0.1:80/x", {}},
      {"", {}},
      {ok, {{"X Bad", "1"}}},
      {ok, {{"X-A\r\nX-Injected", "1"}}},
      {ok, {{"", "1"}}},
      {ok, {{"X-A", "1\r\nX-Injected: 1"}}},
      {ok, {{"X-A", "1\nX-Injected: 1"}}},
      {ok, {{"X-A", std::string("1\0 2", 4)}}},
  };
  for (const auto& c : cases) {
    HedgePostRequest r;
    r.url = c.url;
    r.headers = c.headers;
    auto reply = post(r);
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().rfind("network error: ", 0), 0u) << reply.error();
    // The warm-up takes a URL and no headers, so only the URL cases are repeated with it.
    if (c.headers.empty()) {
      EXPECT_FALSE(warm(c.url)) << c.url;
    }
  }
  // Nothing reached the server, so the bad headers were refused before anything was sent and not
  // after a first attempt.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HedgeRequests, redirects_are_followed_only_to_http_and_https) {
  HttpAction elsewhere = HttpAction::json(307, "");
  elsewhere.headers = {{"Location", server_.base_url() + "/moved"}};
  // Two replies are queued because following the redirect makes a second request to the same
  // server: the first gets the 307, the second the 200.
  server_.push(elsewhere);
  server_.push(HttpAction::json(200, "arrived"));
  auto followed = post(request_to(server_, "payload"));
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->body, "arrived");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/moved");
  EXPECT_EQ(requests[1].body, "payload") << "a 307 sends the body again";

  // The first request is allowed and answered here; it is the step to the new address that must
  // fail. These are protocols libcurl can speak, so the limit has to cover redirects as well as
  // the starting URL.
  for (const char* target :
       {"file:///etc/passwd", "ftp://127.0.0.1/", "dict://127.0.0.1:2628/d:x"}) {
    HttpAction away = HttpAction::json(302, "");
    away.headers = {{"Location", target}};
    server_.push(away);
    auto refused = post(request_to(server_));
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().rfind("network error: ", 0), 0u) << refused.error();
  }
}

TEST_F(HedgeRequests, transport_failures_say_where_they_happened) {
  HedgePostRequest refused;
  refused.url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/";
  auto r = post(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("network error: ", 0), 0u) << r.error();
  auto w = warm(refused.url);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().rfind("network error: ", 0), 0u) << w.error();

  // The reply has begun when the connection breaks, so the error carries the other prefix, which
  // tells a caller that the server had been reached.
  server_.push(HttpAction::drop_mid_body());
  auto cut = post(request_to(server_));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().rfind("read error: ", 0), 0u) << cut.error();
}

TEST(SharedClients, simultaneous_first_uses_build_each_client_once) {
  for (auto accessor :
       {groq_http_client, groq_http_client_cold, hedge_http_client, hedge_http_client_fresh}) {
    // Eight threads ask for the same client at once. Each writes only its own slot, so the vector
    // needs no lock, and i is captured by value because the loop goes on changing it.
    std::vector<std::shared_ptr<HttpClient>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = *accessor(); });
    for (auto& t : threads) t.join();
    // Comparing shared pointers compares addresses, so equality means one and the same client and
    // not just equal settings.
    for (const auto& client : seen) EXPECT_EQ(client, seen[0]);
    EXPECT_EQ(*accessor(), seen[0]);
  }
  EXPECT_NE(*groq_http_client(), *hedge_http_client());
}

// Within each pair only the pooling differs, and the keep-alive goes with it: 30 for a pooled
// client, 0 for one that does not keep connections. count() gives the bare number, so a changed
// unit would show up here too.
TEST(SharedClients, have_the_time_outs_and_pooling_of_their_role) {
  struct Case {
    ClientOptions options;
    long request_ms, connect_ms;
    bool pooled;
  } cases[] = {
      {groq_client_options(), 20000, 5000, true},
      {groq_cold_client_options(), 20000, 5000, false},
      {hedge_client_options(), 8000, 3000, true},
      {hedge_fresh_client_options(), 8000, 3000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.options.request_timeout.count(), c.request_ms) << c.options.name;
    EXPECT_EQ(c.options.connect_timeout.count(), c.connect_ms) << c.options.name;
    EXPECT_EQ(c.options.pooled, c.pooled) << c.options.name;
    EXPECT_EQ(c.options.tcp_keepalive.count(), c.pooled ? 30 : 0) << c.options.name;
  }
}
