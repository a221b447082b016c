/*
 * Runs the Groq client code against a local fake HTTPS server. The fixture points
 * LORVO_GROQ_API_BASE at that server, so the prewarm, the transcription and the model listing send
 * their requests there. A test queues a reply, makes the call, then checks the result against the
 * requests, connections and log lines that were captured. The variable belongs to the whole
 * process, so it is set before each test and removed after it.
 */
#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_stt_server.h"
#include "fakes/log_capture.h"
#include "fakes/test_ca.h"
#include "system/http/shared_clients.h"
#include "system/stt/api_base.h"
#include "system/stt/groq_stt.h"
#include "system/stt/prewarm.h"

using lorvo::fakes::FakeSttServer;
using lorvo::fakes::HttpAction;
using lorvo::fakes::LogCapture;
using namespace lorvo::system::stt;
using namespace std::chrono_literals;

namespace {

class SttService : public ::testing::Test {
 protected:
  void SetUp() override {
    lorvo::fakes::trust_test_ca();
    // The extra slash must be gone again in groq_api_base(), which the first test compares with
    // the plain base_url().
    setenv("LORVO_GROQ_API_BASE", (server_.base_url() + "/").c_str(), 1);
  }
  void TearDown() override { unsetenv("LORVO_GROQ_API_BASE"); }

  // Blocks until the warm-up reports its end. The callback has to come after a failure as well as
  // a success, because the unreachable-host test waits here too.
  void prewarm() {
    std::promise<void> done;
    start_groq_prewarm([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  }

  FakeSttServer server_{FakeSttServer::Transport::kHttps};
  LogCapture logs_;
};

}  // namespace

TEST_F(SttService, the_api_base_is_a_setting_with_a_default) {
  EXPECT_EQ(groq_api_base(), server_.base_url());
  unsetenv("LORVO_GROQ_API_BASE");
  EXPECT_EQ(groq_api_base(), "https://api.groq.com");
}

TEST_F(SttService, the_prewarm_opens_the_connection_the_first_transcription_uses) {
  // Even a 404 counts as warmed: the aim is the open connection, not the answer.
  server_.push(HttpAction::json(404, "not here"));
  prewarm();
  auto head = server_.requests().at(0);
  EXPECT_EQ(head.method, "HEAD");
  EXPECT_EQ(head.target, "/");
  auto line = logs_.find("[prewarm] groq TLS warmed in ");
  EXPECT_EQ(line.target, "desktop_lib::app");
  EXPECT_EQ(line.level, lorvo::logging::Level::kInfo);

  auto endpoint = default_stt_endpoint();
  ASSERT_TRUE(endpoint);
  SttArguments args;
  args.api_key = "k";
  args.model = "m";
  args.audio_base64 = "AAAAAA==";
  args.sample_rate = 16000;
  ASSERT_TRUE(groq_stt_with_timing(args, *endpoint));
  EXPECT_EQ(server_.connections(), 1u) << "no second TCP or TLS set-up";
}

TEST_F(SttService, an_unreachable_host_only_warns) {
  // Read the port while the server still runs, so the URL names a port that nothing listens on
  // after stop().
  auto port = server_.port();
  server_.stop();
  setenv("LORVO_GROQ_API_BASE", ("https://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  prewarm();
  auto line = logs_.find("[prewarm] groq warmup failed: ");
  EXPECT_EQ(line.level, lorvo::logging::Level::kWarn);
  EXPECT_FALSE(logs_.contains("warmed in"));
}

TEST_F(SttService, lists_the_model_ids_or_says_why_not) {
  struct Case {
    HttpAction reply;
    std::vector<std::string> ids;
    // Empty means success, even with no ids. Otherwise it is only the start of the expected
    // message, as the rest may be the JSON parser's or HTTP library's own wording.
    std::string error;
  } cases[] = {
      {HttpAction::json(
           200,
           R"({"object":"list","data":[{"id":"whisper-large-v3","owned_by":"x"},{"id":"distil"}]})"),
       {"whisper-large-v3", "distil"},
       ""},
      {HttpAction::json(200, R"({"data":[]})"), {}, ""},
      {HttpAction::json(401, R"({"error":"bad key"})"), {}, "HTTP 401 Unauthorized"},
      {HttpAction::json(503, ""), {}, "HTTP 503 Service Unavailable"},
      {HttpAction::json(200, R"({"object":"list"})"), {}, "parse error: missing field `data`"},
      {HttpAction::json(200, R"({"data":[{"name":"x"}]})"), {}, "parse error: missing field `id`"},
      {HttpAction::json(200, "not json"), {}, "parse error: "},
      {HttpAction::drop_mid_body(), {}, "parse error: "},
  };
  auto client = lorvo::system::http::groq_http_client();
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    server_.push(c.reply);
    auto r = fetch_groq_models("gsk_models_key", groq_api_base(), **client);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.ids);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
  }
  // Request 0 belongs to the first case in the table.
  auto sent = server_.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/openai/v1/models");
  EXPECT_EQ(sent.header("authorization"), "Bearer gsk_models_key");

  // With no server there is no status or body, so the failure needs a prefix of its own.
  server_.stop();
  auto unreachable = fetch_groq_models("k", groq_api_base(), **client);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().rfind("network error: ", 0), 0u);
}
