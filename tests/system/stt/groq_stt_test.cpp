#include "system/stt/groq_stt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstring>

#include "fakes/fake_stt_server.h"
#include "fakes/log_capture.h"
#include "fakes/ogg_inspect.h"
#include "fakes/test_ca.h"
#include "system/http/shared_clients.h"
#include "system/stt/recording_encoder.h"
#include "system/stt/upload_pcm16.h"

using lorvo::fakes::FakeSttServer;
using lorvo::fakes::HttpAction;
using lorvo::fakes::LogCapture;
using lorvo::system::http::HttpClient;
using namespace lorvo::system::stt;
using namespace std::chrono_literals;

namespace {

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string pcm16(size_t samples, int rate) {
  std::string out;
  for (size_t i = 0; i < samples; ++i) {
    auto v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220.0 * i / rate));
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  }
  return out;
}

HttpAction rate_limited(const std::string& wait) {
  return HttpAction::json(429, R"({"error":{"message":"Rate limit reached. Please try again in )" +
                                   wait + R"(. Visit the docs."}})");
}

class GroqStt : public ::testing::Test {
 protected:
  void SetUp() override { lorvo::fakes::trust_test_ca(); }

  // Clients of their own per test, with the shared clients' settings; the
  // time-outs and the hedge delay can be scaled down for failure scenarios.
  SttEndpoint endpoint(std::chrono::milliseconds hedge = 5000ms,
                       std::chrono::milliseconds timeout = 20000ms) {
    auto warm = lorvo::system::http::groq_client_options();
    auto cold = lorvo::system::http::groq_cold_client_options();
    warm.request_timeout = cold.request_timeout = timeout;
    SttEndpoint ep;
    ep.api_base = server_.base_url();
    ep.warm = *HttpClient::create(warm);
    ep.cold = *HttpClient::create(cold);
    ep.hedge_delay = hedge;
    return ep;
  }

  static SttArguments args(size_t samples = 16000, uint32_t rate = 16000) {
    SttArguments a;
    a.api_key = "gsk_test_key_0123456789";
    a.model = "whisper-large-v3-turbo";
    a.audio_base64 = base64(pcm16(samples, static_cast<int>(rate)));
    a.sample_rate = rate;
    return a;
  }

  // Uploads `body` as PCM through an endpoint that asks `recording` for the
  // stream encoded while recording: that stream (if it had one) and the
  // request the service received.
  std::pair<std::optional<std::string>, lorvo::fakes::RecordedRequest> upload_through(
      RecordingEncoder& recording, const std::string& body) {
    auto ep = endpoint();
    std::optional<std::string> served;
    ep.encoded = [&](std::string_view pcm, uint32_t rate) {
      served = recording.stream_for(pcm, rate);
      return served;
    };
    server_.push(HttpAction::json(200, R"({"text":"ok"})"));
    auto before = server_.requests().size();
    auto a = args(0);
    a.audio_base64.clear();
    a.audio_pcm = body;
    auto result = groq_stt_with_timing(a, ep);
    EXPECT_TRUE(result) << result.error();
    return {served, server_.requests().at(before)};
  }

  FakeSttServer server_{FakeSttServer::Transport::kHttps};
  LogCapture logs_;
};

}  // namespace

TEST_F(GroqStt, uploads_the_recording_as_ogg_opus_and_returns_transcript_and_timings) {
  struct Case {
    size_t samples;
    uint32_t rate;
  } cases[] = {{16000 * 3 + 77, 16000}, {48000 * 2 + 5, 48000}};
  auto ep = endpoint();
  for (const auto& c : cases) {
    server_.push(HttpAction::json(200, R"({"text":"hello world","x_groq":{"id":"req_1"}})", 150ms));
    auto before = server_.requests().size();
    auto result = groq_stt_with_timing(args(c.samples, c.rate), ep);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->transcript, "hello world");

    auto request = server_.requests().at(before);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(request.header("authorization"), "Bearer gsk_test_key_0123456789");
    EXPECT_EQ(request.header("content-length"), std::to_string(request.body.size()));
    EXPECT_FALSE(request.has_header("expect"));
    ASSERT_TRUE(request.upload) << request.form_error;
    EXPECT_EQ(request.upload->model, "whisper-large-v3-turbo");
    EXPECT_EQ(request.upload->language, "en");
    EXPECT_FALSE(request.upload->prompt);
    const auto& ogg = request.upload->ogg;
    ASSERT_TRUE(ogg.valid) << ogg.error;
    EXPECT_EQ(ogg.input_rate, c.rate);
    EXPECT_EQ(ogg.decoded_48k, static_cast<int64_t>(c.samples * (48000 / c.rate)));
    EXPECT_EQ(result->audio_size_bytes, request.upload->audio.size());

    EXPECT_GE(result->processing_ms, 140u) << "the server's wait is processing time";
    EXPECT_LE(result->build_body_ms + result->upload_ms + result->processing_ms +
                  result->read_response_ms,
              result->total_ms + 1);
    EXPECT_TRUE(logs_.contains("[Groq STT Timing] build="));
  }
  EXPECT_EQ(server_.connections(), 1u) << "the second request reuses the pooled connection";
  EXPECT_FALSE(logs_.contains("STT-HEDGE"));
}

// Raw PCM that is exactly the recording's goes up as the stream encoded while
// recording; any other PCM is encoded as it came.
TEST_F(GroqStt, the_stream_encoded_while_recording_is_sent_only_for_its_own_pcm) {
  std::vector<float> recorded(48000 * 2 + 11);
  for (size_t i = 0; i < recorded.size(); ++i)
    recorded[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 180.0 * i / 48000));
  RecordingEncoder recording(48000);
  for (size_t at = 0; at < recorded.size(); at += 441)
    recording.take(std::span<const float>(recorded).subspan(at, std::min<size_t>(441, recorded.size() - at)));
  recording.end();
  auto pcm = upload_pcm16(recorded, 48000);
  const std::string exact(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  std::string edited = exact;
  edited[100] ^= 0x40;

  struct Case {
    const char* name;
    std::string body;
    bool served;
  } cases[] = {{"the recording's PCM", exact, true},
               {"an edited copy", edited, false},
               {"its first second", exact.substr(0, 32000), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [served, request] = upload_through(recording, c.body);
    ASSERT_TRUE(request.upload) << request.form_error;
    ASSERT_TRUE(request.upload->ogg.valid) << request.upload->ogg.error;
    EXPECT_EQ(request.upload->ogg.decoded_48k, static_cast<int64_t>(c.body.size() / 2 * 3));
    EXPECT_EQ(served.has_value(), c.served);
    if (served) {
      EXPECT_TRUE(request.upload->audio == *served);
    }
  }
  EXPECT_EQ(logs_.count("[STT] stream encoded while recording, finished in"), 1u);
}

// A recording longer than 60 s goes up as segments: each segment's upload is
// the stream encoded while recording; PCM that is no segment (here the whole
// recording) is encoded from the PCM it came as and sounds like it.
TEST_F(GroqStt, each_segment_of_a_long_recording_goes_up_as_its_stream_encoded_while_recording) {
  constexpr uint32_t kRate = 16000;
  std::vector<float> recorded(kRate * 61 + 321);
  for (size_t i = 0; i < recorded.size(); ++i)
    recorded[i] =
        static_cast<float>(0.3 * std::sin(2 * M_PI * (180.0 + i % 9000 / 100.0) * i / kRate));
  RecordingEncoder recording(kRate);
  for (size_t at = 0; at < recorded.size(); at += 1600)
    recording.take(
        std::span<const float>(recorded).subspan(at, std::min<size_t>(1600, recorded.size() - at)));
  recording.end();
  auto bytes = [&](size_t from, size_t to) {
    auto pcm = upload_pcm16(std::span<const float>(recorded).subspan(from, to - from), kRate);
    return std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  };
  struct Case {
    const char* name;
    std::string body;
    bool served;
  } cases[] = {{"the first segment", bytes(0, kRate * 60), true},
               {"the second segment", bytes(kRate * 55, recorded.size()), true},
               {"the whole recording", bytes(0, recorded.size()), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [served, request] = upload_through(recording, c.body);
    ASSERT_TRUE(request.upload) << request.form_error;
    ASSERT_TRUE(request.upload->ogg.valid) << request.upload->ogg.error;
    EXPECT_EQ(served.has_value(), c.served);
    if (served) {
      EXPECT_TRUE(request.upload->audio == *served);
    }
    std::vector<int16_t> pcm(c.body.size() / 2);
    std::memcpy(pcm.data(), c.body.data(), c.body.size());
    auto fresh = encode_ogg_opus(pcm, static_cast<int>(kRate));
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(lorvo::fakes::decode_ogg_opus_48k(request.upload->audio),
              lorvo::fakes::decode_ogg_opus_48k(*fresh));
  }
}

TEST_F(GroqStt, sends_language_and_prompt_as_given) {
  struct Case {
    std::optional<std::string> language, prompt;
    std::string sent_language;
  } cases[] = {
      {std::nullopt, std::nullopt, "en"},
      {"de", std::string("Razuva, Grüezi"), "de"},
      {std::nullopt, std::string(""), "en"},
  };
  auto ep = endpoint();
  for (const auto& c : cases) {
    auto a = args(1600);
    a.language = c.language;
    a.prompt = c.prompt;
    ASSERT_TRUE(groq_stt_with_timing(a, ep));
    auto upload = server_.requests().back().upload;
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->language, c.sent_language);
    EXPECT_EQ(upload->prompt, c.prompt);
  }
}

TEST_F(GroqStt, bad_audio_is_refused_before_anything_is_sent) {
  auto ep = endpoint();
  auto bad_base64 = args();
  bad_base64.audio_base64 = "not base64!";
  bad_base64.sample_rate = 44100;
  auto r = groq_stt_with_timing(bad_base64, ep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "[STT-01] Failed to decode audio");
  EXPECT_TRUE(logs_.contains("[STT-01] Base64 decode failed: "));

  auto odd_rate = args(100, 16000);
  odd_rate.sample_rate = 44100;
  r = groq_stt_with_timing(odd_rate, ep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "[STT-02] Unsupported sample rate: 44100");
  EXPECT_EQ(logs_.find("[STT-02]").level, lorvo::logging::Level::kError);

  auto failing = ep;
  failing.encoder = [](const std::vector<int16_t>&, int) -> lorvo::Result<std::string> {
    return lorvo::fail(std::string("encoder refused the frame"));
  };
  r = groq_stt_with_timing(args(), failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "[STT-03] Audio encoding failed");
  EXPECT_TRUE(logs_.contains("[STT-03] Opus encode failed: encoder refused the frame"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(GroqStt, a_last_odd_byte_is_ignored) {
  auto a = args(0);
  a.audio_base64 = base64(std::string("\x10\x00\x20", 3));
  ASSERT_TRUE(groq_stt_with_timing(a, endpoint()));
  auto upload = server_.requests().at(0).upload;
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->ogg.decoded_48k, 3) << "one sample at 16 kHz";
}

TEST_F(GroqStt, each_answer_status_gives_its_code) {
  struct Case {
    HttpAction reply;
    std::string error;  // empty: success with `transcript`
    std::string transcript;
  } cases[] = {
      {HttpAction::json(401, R"({"error":"Invalid API Key gsk_test_key_0123456789"})"),
       "[STT-20] Invalid API key", ""},
      {HttpAction::json(413, "too big"), "[STT-21] Audio too large", ""},
      {HttpAction::json(429, R"({"error":"slow down"})"), "[STT-22] Rate limited", ""},
      {rate_limited("45s"), "[STT-22] Rate limited", ""},
      {rate_limited("1m2.5s"), "[STT-22] Rate limited", ""},
      {HttpAction::json(201, R"({"text":"created"})"), "[STT-29] Unexpected response", ""},
      {HttpAction::json(404, "no route"), "[STT-29] Unexpected response", ""},
      {HttpAction::json(500, "boom"), "[STT-30] Groq server error", ""},
      {HttpAction::json(503, "unavailable"), "[STT-30] Groq server error", ""},
      {HttpAction::json(200, "<html>gateway</html>"), "[STT-14] Invalid response from Groq", ""},
      {HttpAction::json(200, R"({"text":5})"), "", ""},
      {HttpAction::json(200, R"({"segments":[]})"), "", ""},
      {HttpAction::json(200, R"({"text":"ok"})"), "", "ok"},
  };
  auto ep = endpoint();
  for (const auto& c : cases) {
    server_.push(c.reply);
    auto before = server_.requests().size();
    auto r = groq_stt_with_timing(args(1600), ep);
    EXPECT_EQ(server_.requests().size(), before + 1) << "no retry for " << c.error;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->transcript, c.transcript);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  auto logged_401 = logs_.find("[STT-20] HTTP 401");
  EXPECT_EQ(logged_401.message, R"([STT-20] HTTP 401 — {"error":"Invalid API Key [REDACTED]"})");
  EXPECT_TRUE(logs_.contains("[STT-22] 429 with no parseable retry-after hint, surfacing failure"));
  EXPECT_TRUE(logs_.contains("[STT-22] 429 retry-after 45s exceeds 30s cap, surfacing failure"));
  EXPECT_TRUE(logs_.contains("[STT-22] 429 retry-after 62.5s exceeds 30s cap, surfacing failure"));
  EXPECT_TRUE(logs_.contains("[STT-14] Failed to parse response: "));
}

TEST_F(GroqStt, a_short_rate_limit_is_retried_once) {
  struct Case {
    std::vector<HttpAction> replies;
    std::string error;
  } cases[] = {
      {{rate_limited("0.1s"), HttpAction::json(200, R"({"text":"second time lucky"})")}, ""},
      {{rate_limited("0.1s"), rate_limited("0.1s")}, "[STT-22] Rate limited (after auto-retry)"},
      {{rate_limited("0.1s"), HttpAction::json(500, "down")},
       "[STT-30] Groq server error (after auto-retry)"},
      // The retry's connection dies (twice, so libcurl's own resend on a
      // fresh connection dies too): the first 429 stands.
      {{rate_limited("0.1s"), HttpAction::drop(), HttpAction::drop()}, "[STT-22] Rate limited"},
      {{rate_limited("0s")}, "[STT-22] Rate limited"},
  };
  for (const auto& c : cases) {
    FakeSttServer server(FakeSttServer::Transport::kHttps);
    for (const auto& reply : c.replies) server.push(reply);
    auto ep = endpoint();
    ep.api_base = server.base_url();
    auto r = groq_stt_with_timing(args(1600), ep);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->transcript, "second time lucky");
      EXPECT_EQ(server.requests().size(), 2u);
      auto retry = server.requests().at(1);
      ASSERT_TRUE(retry.upload);
      EXPECT_EQ(retry.body, server.requests().at(0).body) << "the same body and boundary";
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(logs_.contains(
      "[STT-22-RETRY] 429 on STT; Groq says retry in 0.1s, sleeping 600ms then retrying once"));
  EXPECT_TRUE(logs_.contains("[STT-22-RETRY] retry returned HTTP 200 (28 chars)"));
  EXPECT_TRUE(logs_.contains("[STT-22-RETRY] retry network error: "));
  EXPECT_TRUE(logs_.contains("[STT-22] 429 retry-after 0s exceeds 30s cap, surfacing failure"));
}

TEST_F(GroqStt, a_body_that_breaks_off_is_a_read_failure) {
  server_.push(HttpAction::drop_mid_body());
  auto r = groq_stt_with_timing(args(1600), endpoint());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "[STT-13] Failed to read response");
  EXPECT_TRUE(logs_.contains("[STT-13] Failed to read response body: "));
}

// The hedge scenarios with the delays scaled down (hedge 300 ms).
TEST_F(GroqStt, a_slow_warm_attempt_is_hedged_and_the_first_answer_wins) {
  struct Case {
    const char* name;
    std::chrono::milliseconds warm_delay, cold_delay;
    std::string winner;
  } cases[] = {
      {"warm slow, cold fast", 1500ms, 0ms, "cold"},
      {"warm after the hedge but before cold", 600ms, 900ms, "warm"},
  };
  for (const auto& c : cases) {
    FakeSttServer server(FakeSttServer::Transport::kHttps);
    server.push(HttpAction::json(200, R"({"text":"warm"})", c.warm_delay));
    server.push(HttpAction::json(200, R"({"text":"cold"})", c.cold_delay));
    LogCapture logs;
    auto ep = endpoint(300ms);
    ep.api_base = server.base_url();
    auto r = groq_stt_with_timing(args(1600), ep);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->transcript, c.winner) << c.name;
    EXPECT_TRUE(logs.contains("[STT-HEDGE] warm >0.3s, firing cold attempt in parallel")) << c.name;
    EXPECT_EQ(logs.contains("[STT-HEDGE] cold attempt won the race"), c.winner == "cold") << c.name;
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.connections(), 2u) << "the cold attempt has a connection of its own";
  }
}

TEST_F(GroqStt, a_warm_attempt_that_fails_early_falls_back_to_a_cold_one) {
  server_.push(HttpAction::drop());
  server_.push(HttpAction::json(200, R"({"text":"from cold"})"));
  auto r = groq_stt_with_timing(args(1600), endpoint(2000ms));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->transcript, "from cold");
  EXPECT_TRUE(logs_.contains("[STT-13] warm attempt errored before hedge ("));
  EXPECT_TRUE(logs_.contains("[STT-HEDGE] cold attempt won the race"));
  EXPECT_FALSE(logs_.contains("firing cold attempt in parallel"));
}

TEST_F(GroqStt, both_attempts_failing_name_how_the_cold_one_failed) {
  {
    FakeSttServer gone;
    auto ep = endpoint(2000ms);
    ep.api_base = gone.base_url();
    gone.stop();
    auto r = groq_stt_with_timing(args(1600), ep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "[STT-14] Cannot reach Groq");
    EXPECT_TRUE(logs_.contains("[STT-14] both warm and cold attempts failed: warm="));
  }
  {
    FakeSttServer server(FakeSttServer::Transport::kHttps);
    server.push(HttpAction::drop());
    server.push(HttpAction::stall());
    auto ep = endpoint(2000ms, 800ms);
    ep.api_base = server.base_url();
    auto r = groq_stt_with_timing(args(1600), ep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "[STT-14] Request timed out");
  }
  {
    FakeSttServer server(FakeSttServer::Transport::kHttps);
    server.set_default(HttpAction::drop());
    auto ep = endpoint(2000ms);
    ep.api_base = server.base_url();
    auto r = groq_stt_with_timing(args(1600), ep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "[STT-14] Network error");
  }
}

TEST_F(GroqStt, hedged_attempts_that_both_fail_report_which_failed_first) {
  struct Case {
    std::chrono::milliseconds warm_fails_at, cold_fails_after;
    std::string error, log;
  } cases[] = {
      {500ms, 500ms, "[STT-15] Network error", "[STT-15] hedged: warm errored, cold failed: "},
      {1200ms, 200ms, "[STT-16] Network error", "[STT-16] hedged: cold errored, warm failed: "},
  };
  for (const auto& c : cases) {
    FakeSttServer server(FakeSttServer::Transport::kHttps);
    server.push(HttpAction::drop(c.warm_fails_at));
    server.push(HttpAction::drop(c.cold_fails_after));
    auto ep = endpoint(300ms);
    ep.api_base = server.base_url();
    auto r = groq_stt_with_timing(args(1600), ep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(logs_.contains(c.log)) << logs_.dump();
  }
}
