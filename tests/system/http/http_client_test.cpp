/*
 * Checks single transfers of the HTTP client and the helpers that turn a reply into text. start
 * hands back a transfer, and wait_head and wait_body block until that part has arrived or the
 * transfer has failed. The transfer can be cancelled from outside and stays usable after its
 * client is gone. A failure carries a kind, which the tests compare because callers can tell a
 * time-out, a refused connection and a cancellation apart by it. The text helpers are checked with
 * plain input and output pairs.
 */
#include "system/http/http_client.h"

#include <gtest/gtest.h>

#include "fakes/fake_stt_server.h"
#include "fakes/test_ca.h"
#include "system/http/response_text.h"
#include "system/http/status_reason.h"

using lorvo::fakes::FakeSttServer;
using lorvo::fakes::HttpAction;
using namespace lorvo::system::http;
using namespace std::chrono_literals;

namespace {

// Tests choose the request limit to suit: 600 ms where a stall should end soon, 20 seconds where a
// cancellation has to come first. The certificate file lets the client accept the fake server over
// HTTPS.
std::shared_ptr<HttpClient> client_with(std::chrono::milliseconds request_timeout,
                                        bool pooled = true) {
  ClientOptions options;
  options.name = "test";
  options.request_timeout = request_timeout;
  options.connect_timeout = 2000ms;
  options.pooled = pooled;
  options.ca_file = lorvo::fakes::test_certificates().ca_file;
  return *HttpClient::create(options);
}

// The body is held through a shared pointer to a constant string, so it can be passed along
// without copying and does not change during the upload.
Request post_to(const std::string& url, std::string body) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.body = std::make_shared<const std::string>(std::move(body));
  return r;
}

}  // namespace

TEST(HttpClient, marks_the_end_of_the_upload_before_the_head_of_a_slow_answer) {
  FakeSttServer server(FakeSttServer::Transport::kHttps);
  // The server waits 400 ms before it answers. Had the end of the upload been noted only when the
  // head arrived, the gap checked below would be close to 0; the bound of 350 ms leaves 50 ms for
  // a late note.
  server.push(HttpAction::json(200, "{}", 400ms));
  auto client = client_with(5000ms);
  const auto started = Clock::now();
  auto t = client->start(post_to(server.base_url() + "/t", std::string(200000, 'a')));
  auto head = t->wait_head();
  ASSERT_TRUE(head) << head.error().message;
  ASSERT_TRUE(head->upload_end.has_value());
  EXPECT_GE(*head->upload_end, started);
  EXPECT_LE(*head->upload_end, head->at);
  EXPECT_GE(head->at - *head->upload_end, 350ms)
      << "the server's wait lies between upload and answer";
  EXPECT_EQ(server.requests().at(0).body.size(), 200000u);
  EXPECT_TRUE(t->wait_body());
}

TEST(HttpClient, classifies_failures_as_connect_time_out_or_other) {
  FakeSttServer server;
  auto port = server.port();
  auto client = client_with(600ms);

  server.push(HttpAction::stall());
  auto stalled = client->start(post_to(server.base_url() + "/", "x"))->wait_head();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, HttpError::Kind::kTimeout);
  EXPECT_TRUE(stalled.error().is_timeout());

  // The connection was made and then closed without an answer, so this is neither a connect
  // failure nor a time-out.
  server.push(HttpAction::drop());
  auto dropped = client->start(post_to(server.base_url() + "/", "x"))->wait_head();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, HttpError::Kind::kOther);

  // The port was read while the server ran, so that this request can aim at it after the server
  // has stopped.
  server.stop();
  auto refused =
      client->start(post_to("http://127.0.0.1:" + std::to_string(port) + "/", "x"))->wait_head();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::kConnect);
  EXPECT_FALSE(refused.error().message.empty());
}

TEST(HttpClient, a_cancelled_transfer_ends_at_once_and_the_client_goes_on) {
  FakeSttServer server;
  server.push(HttpAction::stall());
  auto client = client_with(20000ms);
  auto t = client->start(post_to(server.base_url() + "/", "x"));
  // Waiting for the request to arrive makes sure that the cancellation hits a running transfer and
  // not one that has yet to start.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  t->cancel();
  auto head = t->wait_head();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpError::Kind::kCancelled);
  t->cancel();  // again: nothing happens

  // No reply is queued here, so the server gives its standard one. Getting it shows that the
  // cancellation ended one transfer and not the client.
  auto next = client->start(post_to(server.base_url() + "/", "y"))->wait_body();
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, R"({"text":"fake transcript"})");
}

TEST(HttpClient, a_client_shut_down_with_transfers_running_fails_them) {
  FakeSttServer server;
  server.push(HttpAction::stall());
  auto client = client_with(20000ms);
  auto t = client->start(post_to(server.base_url() + "/", "x"));
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  // This drops the test's reference to the client while the server is still holding back its
  // answer. The waiting transfer must be failed at that point; otherwise wait_head would sit there
  // until the 20 second limit.
  client.reset();
  auto head = t->wait_head();
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpError::Kind::kCancelled);
}

TEST(ResponseText, replaces_each_invalid_utf8_sequence_with_one_replacement_character) {
  const std::string r = "\xEF\xBF\xBD";
  // A beginning that could still have become a valid character counts as one error, so E2 82 gives
  // one replacement. ED may not be followed by A0, so those three bytes fail one by one, and C0
  // can never start a character.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", r},
      {"a\xE2\x82", "a" + r},  // a truncated three-byte sequence is one error
      {"\xE2\x82(", r + "("},
      {"\xED\xA0\x80", r + r + r},  // an encoded surrogate is three errors
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},  // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(ResponseText, reads_the_declared_charset_and_cuts_on_character_boundaries) {
  EXPECT_EQ(charset_of("text/plain; charset=ISO-8859-1"), "iso-8859-1");
  EXPECT_EQ(charset_of("application/json;charset=\"UTF-8\""), "utf-8");
  EXPECT_EQ(charset_of("application/json"), "");
  // In windows-1252 the byte 80 is the euro sign, three bytes in UTF-8, and E9 is é, two bytes. An
  // unknown charset name falls back to UTF-8 with replacements.
  EXPECT_EQ(decode_text("\x80\xE9", "windows-1252"), "\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(decode_text("\xE9", "no-such-charset"), "\xEF\xBF\xBD");

  std::string text = std::string(199, 'a') + "\xC3\xA9" + "b";  // é spans bytes 199 and 200
  // A cut at 200 would split é, so the result shrinks to 199 bytes; at 201 the whole character
  // fits.
  EXPECT_EQ(utf8_prefix(text, 200), std::string(199, 'a'));
  EXPECT_EQ(utf8_prefix(text, 201), std::string(199, 'a') + "\xC3\xA9");
  EXPECT_EQ(utf8_prefix("short", 200), "short");
}

TEST(StatusReason, names_the_standard_phrase) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  // A code without a standard phrase still gives a text, with the number kept.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}
