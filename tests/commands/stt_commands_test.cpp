// The transcription-service commands through the dispatcher: argument texts,
// reply shapes, and one real path each against the fakes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>  // the streams exist before the child-mode switch below uses them

#include "commands/command_table.h"
#include "fakes/fake_stt_server.h"
#include "fakes/log_capture.h"
#include "fakes/ogg_inspect.h"
#include "fakes/test_ca.h"
#include "framework/dispatcher.h"
#include "support/fake_app.h"
#include "system/gpu_enumerator_entry.h"
#include "system/last_recording.h"
#include "system/stt/ogg_opus.h"
#include "system/stt/recording_encoder.h"
#include "system/stt/upload_pcm16.h"

using lorvo::commands::json;
using lorvo::fakes::FakeSttServer;
using lorvo::fakes::HttpAction;
using lorvo::testing::call_command;
using lorvo::testing::FakeApp;

namespace {

// list_gpus runs the running executable again in the enumerator child mode;
// here that executable is this test binary, which answers the switch the way
// the product's entry does.
const bool kEnumeratorChild = [] {
  // This runs while the binary's statics are initialised, before gtest starts, so a child process
  // never runs a test. Only the exact value "1" selects the child; when the variable is unset or
  // holds something else, the constant becomes false and the tests go ahead.
  const char* mode = std::getenv("LORVO_GPU_ENUMERATOR");
  if (!mode || std::strcmp(mode, "1") != 0) return false;
  // exit does not return, so the lambda has no path that yields true: in a process that gets as
  // far as a test, the constant is false.
  std::exit(lorvo::system::gpu::run_gpu_enumerator_process() ? 0 : 1);
}();

// gtest builds a new fixture for each test, so each has its own server, command table and app.
// Commands are reached by name through the table, and the environment variables set in SetUp lead
// them to the fakes.
class SttCommands : public ::testing::Test {
 protected:
  // The members are constructed before SetUp runs. The server therefore has its address by now,
  // but the table and app were built before the variables were set: the tests rely on commands
  // reading them later than that.
  void SetUp() override {
    // The fake server speaks HTTPS, so its certificate authority has to be accepted before a
    // command connects.
    lorvo::fakes::trust_test_ca();
    setenv("LORVO_GROQ_API_BASE", server_.base_url().c_str(), 1);
    // Set again for each test, replacing the old value: TearDown leaves this variable alone, and
    // the absent-helper test points it at a directory that does not exist.
    setenv("LORVO_HELPER_DIR", LORVO_FAKE_HELPER_DIR, 1);
  }
  // The environment belongs to the whole process, while the server ends with the fixture. Without
  // this, its address would outlive it.
  void TearDown() override { unsetenv("LORVO_GROQ_API_BASE"); }

  // The result holds either the reply or the error text, so a test must know which before it reads
  // one. Commands without arguments can leave out the payload and get an empty object.
  lorvo::Result<json> call(const std::string& name, json payload = json::object()) {
    return call_command(table_, app_, name, std::move(payload));
  }

  // Being new for each test, the server starts with an empty request log, which is why tests can
  // look up requests by fixed index.
  FakeSttServer server_{FakeSttServer::Transport::kHttps};
  lorvo::commands::CommandTable table_ = lorvo::commands::build_command_table();
  FakeApp app_;
};

// Base64 gives four characters for each started group of three bytes: 4 bytes make 4 * ((4 + 2) /
// 3) = 8 characters, padding included.
std::string base64_of(const std::string& pcm) {
  std::string out(4 * ((pcm.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a NUL after the text, which lands on the string's own terminator.
  // The length it returns leaves that NUL out.
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(pcm.data()),
                                                 static_cast<int>(pcm.size()))));
  return out;
}

// Two bytes for each 16-bit sample: 3200 samples are 6400 bytes, or 0.2 seconds at 16 kHz.
std::string silence_base64(size_t samples) {
  return base64_of(std::string(samples * 2, '\0'));
}

}  // namespace

// A missing key or a wrong type is reported with the key, the command and the reader's text. An
// unknown mode is a well-formed string, so it passes the reader and is refused with a plain text
// of its own.
TEST_F(SttCommands, report_bad_arguments_with_the_key_and_the_readers_text) {
  struct Case {
    const char* command;
    json payload;
    std::string error;
  } cases[] = {
      {"groq_stt_with_timing", json::object(),
       "invalid args `apiKey` for command `groq_stt_with_timing`: command groq_stt_with_timing "
       "missing required key apiKey"},
      {"groq_stt_with_timing",
       {{"apiKey", "k"}, {"model", "m"}, {"audioBase64", ""}, {"sampleRate", -1}},
       "invalid args `sampleRate` for command `groq_stt_with_timing`: invalid value: integer `-1`, "
       "expected u32"},
      {"groq_stt_with_timing",
       {{"apiKey", "k"}, {"model", "m"}, {"audioBase64", ""}, {"sampleRate", 16000}, {"prompt", 5}},
       "invalid args `prompt` for command `groq_stt_with_timing`: invalid type: integer `5`, "
       "expected a string"},
      {"hedge_post_json",
       {{"url", "https://x"}, {"headers", json::array()}, {"body", ""}},
       "invalid args `headers` for command `hedge_post_json`: invalid type: sequence, expected a "
       "map"},
      {"hedge_post_json",
       {{"url", "https://x"}, {"headers", {{"X-A", 1}}}, {"body", ""}},
       "invalid args `headers` for command `hedge_post_json`: invalid type: integer `1`, expected "
       "a string"},
      {"hedge_post_json",
       {{"url", "https://x"}, {"headers", json::object()}, {"body", ""}, {"fresh", "yes"}},
       "invalid args `fresh` for command `hedge_post_json`: invalid type: string \"yes\", expected "
       "a boolean"},
      {"hedge_warm_connection",
       {{"url", nullptr}},
       "invalid args `url` for command `hedge_warm_connection`: invalid type: null, expected a "
       "string"},
      {"local_transcription_status", json::object(),
       "invalid args `mode` for command `local_transcription_status`: command "
       "local_transcription_status missing required key mode"},
      {"local_transcription_status",
       {{"mode", "metal"}},
       "Unknown local transcription mode 'metal'"},
      {"local_transcription_ensure_started",
       {{"mode", "tpu"}},
       "Unknown local transcription mode 'tpu'"},
      {"local_transcription_stop", {{"mode", ""}}, "Unknown local transcription mode ''"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.payload);
    // ASSERT leaves the test when a case is accepted, so error() below is read only from a failed
    // result.
    ASSERT_FALSE(r) << c.command << " " << c.payload;
    EXPECT_EQ(r.error(), c.error);
  }
  // Bad arguments to the speech command are refused before an upload; a request that did go out
  // would be in this log.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SttCommands, groq_stt_with_timing_replies_the_timing_record) {
  server_.push(HttpAction::json(200, R"({"text":"hi there"})"));
  // A null prompt is accepted here, whereas the number 5 is refused in the table of bad arguments.
  auto r = call("groq_stt_with_timing", {{"apiKey", "gsk_x"},
                                         {"model", "whisper-large-v3"},
                                         {"audioBase64", silence_base64(3200)},
                                         {"sampleRate", 16000},
                                         {"prompt", nullptr},
                                         {"language", "fr"}});
  ASSERT_TRUE(r) << r.error();
  // The expected keys are not in alphabetical order, so this comparison also requires the json
  // type to keep the order of insertion.
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"transcript", "buildBodyMs", "uploadMs", "processingMs",
                                            "readResponseMs", "totalMs", "audioSizeBytes"}));
  EXPECT_EQ((*r)["transcript"], "hi there");
  // The size reported is that of the encoded audio the server received, not of the 6400 PCM bytes
  // passed in.
  EXPECT_EQ((*r)["audioSizeBytes"], server_.requests().at(0).upload->audio.size());
  EXPECT_EQ(server_.requests().at(0).upload->language, "fr");

  server_.push(HttpAction::json(401, "{}"));
  // Leaving out prompt and language is no argument error: the call gets as far as the server,
  // whose 401 becomes a fixed text instead of the response body.
  auto denied = call("groq_stt_with_timing", {{"apiKey", "bad"},
                                              {"model", "m"},
                                              {"audioBase64", silence_base64(10)},
                                              {"sampleRate", 48000}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "[STT-20] Invalid API key");
}

// The page names a range of the recording that stopped last instead of
// sending its samples: the upload is what the samples themselves would give.
TEST_F(SttCommands, groq_stt_with_timing_uploads_a_named_range_of_the_held_recording) {
  // Two seconds at 48 kHz. The divisor in the sine grows from 20 to about 44 (96000 / 4000 = 24
  // more), so the pitch falls along the recording and different ranges hold different sound.
  std::vector<float> samples(48000 * 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.4f * static_cast<float>(std::sin(static_cast<double>(i) / (20.0 + i / 4000.0)));
  // The recording is kept outside the fixture, under id 4, at its capture rate. The ranges below
  // count in these 48 kHz samples.
  lorvo::system::keep_last_recording({4, 48000, samples});
  const json key = {{"apiKey", "gsk_x"}, {"model", "whisper-large-v3"}};
  // The range comes in by value, so adding the API key and model does not change the caller's
  // table.
  auto named = [&](json range) {
    range.update(key);
    return call("groq_stt_with_timing", range);
  };
  // The other route to the same upload: the range is converted to 16 kHz PCM here and sent as
  // base64. That is why sampleRate is 16000 although the capture ran at 48000.
  auto sent_as_samples = [&](size_t start, size_t end) {
    auto pcm =
        lorvo::system::stt::upload_pcm16(std::span(samples).subspan(start, end - start), 48000);
    json payload = key;
    payload["sampleRate"] = 16000;
    payload["audioBase64"] =
        base64_of(std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    return call("groq_stt_with_timing", payload);
  };
  // The whole recording, then the middle second: 72000 - 24000 = 48000 samples.
  for (auto [start, end] : {std::pair<size_t, size_t>{0, 96000}, {24000, 72000}}) {
    // The log grows over both rounds. In the second round it already holds two requests, so the
    // named upload is at index 2 and the one sent as samples at index 3.
    const size_t before = server_.requests().size();
    // Replies are handed out in the order they are queued, so the named call has to come first to
    // get "named".
    server_.push(HttpAction::json(200, R"({"text":"named"})"));
    server_.push(HttpAction::json(200, R"({"text":"sent"})"));
    auto by_name = named({{"recordingId", 4}, {"sampleStart", start}, {"sampleEnd", end}});
    ASSERT_TRUE(by_name) << by_name.error();
    EXPECT_EQ((*by_name)["transcript"], "named");
    ASSERT_TRUE(sent_as_samples(start, end));
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 2);
    const auto& by_range = requests[before].upload;
    const auto& by_samples = requests[before + 1].upload;
    ASSERT_TRUE(by_range && by_samples);
    EXPECT_EQ(by_range->audio.size(), by_samples->audio.size()) << start;
    EXPECT_EQ(by_range->ogg.pcm_total_48k, by_samples->ogg.pcm_total_48k) << start;
    // 48 kHz capture samples, 16 kHz upload, 48 kHz Opus time.
    EXPECT_EQ(by_range->ogg.pcm_total_48k, static_cast<int64_t>(end - start)) << start;
  }
  const size_t uploads = server_.requests().size();
  // The end of a range is exclusive: 96000 was accepted above as the end of the whole recording,
  // and 96001 is one too far. An empty range, another recording's id and a start without an end
  // are refused as well.
  struct Refused {
    json range;
    std::string error;
  } refused[] = {
      {{{"recordingId", 3}, {"sampleStart", 0}, {"sampleEnd", 10}},
       "[STT-04] Recording 3 is no longer held"},
      {{{"recordingId", 4}, {"sampleStart", 0}, {"sampleEnd", 96001}},
       "[STT-04] Samples 0 to 96001 lie outside recording 4"},
      {{{"recordingId", 4}, {"sampleStart", 10}, {"sampleEnd", 10}},
       "[STT-04] Samples 10 to 10 lie outside recording 4"},
      {{{"recordingId", 4}, {"sampleStart", 0}},
       "invalid args `sampleEnd` for command `groq_stt_with_timing`: command groq_stt_with_timing "
       "missing "
       "required key sampleEnd"},
  };
  for (const auto& r : refused) {
    auto result = named(r.range);
    ASSERT_FALSE(result) << r.range;
    EXPECT_EQ(result.error(), r.error);
  }
  // The count is the one taken before the loop, so no refused range led to an upload.
  EXPECT_EQ(server_.requests().size(), uploads);
}

// A named range that is one of the recording's upload segments goes as the
// stream its encoder made while recording: here the encoder heard other
// samples than the kept recording holds, so the upload shows which was
// sent. A range that is no segment is made from the kept samples.
TEST_F(SttCommands, groq_stt_with_timing_sends_a_named_segment_as_its_encoded_stream) {
  namespace stt = lorvo::system::stt;
  constexpr uint32_t kRate = 16000;
  // One cycle takes 2 * pi * period samples. At 16 kHz a period of 9 gives about 57 samples or 283
  // Hz, and 23 gives about 145 samples or 111 Hz, so the two tones are easy to tell apart.
  auto tone = [](size_t count, double period) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
      out[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) / period));
    return out;
  };
  const std::vector<float> kept = tone(kRate * 2, 9.0);
  const std::vector<float> heard = tone(kRate * 2, 23.0);
  lorvo::system::keep_last_recording({7, kRate, kept});
  auto encoder = std::make_shared<stt::RecordingEncoder>(kRate);
  encoder->take(heard);
  encoder->end();
  // The encoder has been fed and ended before it is handed over. Its id must equal that of the
  // samples kept above, since a request names both by this one id.
  stt::keep_stopped_recording(7, encoder);

  struct Case {
    const char* name;
    size_t start, end;
    const std::vector<float>* sent;
  };
  // 0 to 32000 is the encoder's single segment and must carry the heard tone. 8000 to 16000 lies
  // inside it but is no segment, so it must carry the kept one.
  const Case cases[] = {
      {"the whole recording, its one segment", 0, kept.size(), &heard},
      {"a range inside it", kRate / 2, kRate, &kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.push(HttpAction::json(200, R"({"text":"ok"})"));
    const size_t before = server_.requests().size();
    auto result = call("groq_stt_with_timing", {{"apiKey", "gsk_x"},
                                                {"model", "whisper-large-v3"},
                                                {"recordingId", 7},
                                                {"sampleStart", c.start},
                                                {"sampleEnd", c.end}});
    ASSERT_TRUE(result) << result.error();
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    ASSERT_TRUE(requests.back().upload);
    // The expected stream is made afresh from the samples that should have been sent, cut to the
    // same range.
    auto pcm = stt::upload_pcm16(std::span(*c.sent).subspan(c.start, c.end - c.start), kRate);
    auto expected = stt::encode_ogg_opus(pcm, kRate);
    ASSERT_TRUE(expected) << expected.error();
    // Decoded sound is compared instead of file bytes, so differences in Ogg framing between two
    // encoder runs do not count.
    EXPECT_EQ(lorvo::fakes::decode_ogg_opus_48k(requests.back().upload->audio),
              lorvo::fakes::decode_ogg_opus_48k(*expected));
  }
}

TEST_F(SttCommands, fetch_groq_models_replies_the_ids) {
  server_.push(HttpAction::json(200, R"({"data":[{"id":"a"},{"id":"b"}]})"));
  auto ids = call("fetch_groq_models", {{"apiKey", "k"}});
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(ids->dump(), R"(["a","b"])");
  server_.push(HttpAction::json(401, "{}"));
  // Here a 401 is passed on as the HTTP status line, unlike in the timing command, which turns it
  // into its own numbered text.
  EXPECT_EQ(call("fetch_groq_models", {{"apiKey", "k"}}).error(), "HTTP 401 Unauthorized");
}

TEST_F(SttCommands, hedged_requests_reply_status_and_body_or_the_network_error) {
  // No reply is queued for the warm-up, yet it succeeds. It is logged as request 0, which is why
  // the post below is read at index 1.
  EXPECT_EQ(call("hedge_warm_connection", {{"url", server_.base_url() + "/"}})->dump(), "null");
  server_.push(HttpAction::json(404, R"({"error":"nope"})"));
  auto posted = call("hedge_post_json",
                     {{"url", server_.base_url() + "/v1/chat"},
                      {"headers", {{"Content-Type", "application/json"}, {"X-Order", "2"}}},
                      {"body", R"({"q":1})"}});
  ASSERT_TRUE(posted) << posted.error();
  // An HTTP error status is still a successful reply: the caller gets the status and the body as
  // an unparsed string, hence the escaped quotes.
  EXPECT_EQ(posted->dump(), R"({"status":404,"body":"{\"error\":\"nope\"}"})");
  EXPECT_EQ(server_.connections(), 1u) << "the warm-up's connection was reused";
  auto sent = server_.requests().at(1);
  EXPECT_EQ(sent.body, R"({"q":1})");
  EXPECT_EQ(sent.header("x-order"), "2");

  auto refused = call("hedge_post_json",
                      {{"url", "file:///etc/passwd"}, {"headers", json::object()}, {"body", ""}});
  ASSERT_FALSE(refused);
  // Only the prefix is fixed; the rest of the text may vary.
  EXPECT_EQ(refused.error().rfind("network error: ", 0), 0u) << refused.error();
}

TEST_F(SttCommands, local_transcription_commands_start_list_and_stop_a_helper) {
  // A helper that was never started is a normal status with null fields, not an error.
  EXPECT_EQ(call("local_transcription_status", {{"mode", "cpu"}})->dump(),
            R"({"mode":"cpu","running":false,"port":null,"baseUrl":null,"pid":null})");
  auto started = call("local_transcription_ensure_started", {{"mode", "cpu"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["running"], true);
  EXPECT_EQ((*started)["baseUrl"],
            "http://127.0.0.1:" + std::to_string((*started)["port"].get<int>()));
  // The mode is matched without regard to case. An equal record, port and pid included, shows that
  // asking for the status did not start another helper.
  EXPECT_EQ(call("local_transcription_status", {{"mode", "CPU"}})->dump(), started->dump());
  EXPECT_EQ(call("local_transcription_stop", {{"mode", "cpu"}})->dump(), "null");
  EXPECT_EQ((*call("local_transcription_status", {{"mode", "cpu"}}))["running"], false);
  // Stopping a helper that is already stopped succeeds too, so callers need not check first.
  EXPECT_EQ(call("local_transcription_stop", {{"mode", "cpu"}})->dump(), "null");
}

TEST_F(SttCommands, an_absent_helper_is_reported_with_its_place_and_logged_without_error) {
  auto present = call("local_transcription_helper", {{"mode", "cpu"}});
  ASSERT_TRUE(present) << present.error();
  EXPECT_EQ((*present)["installed"], true);
  EXPECT_EQ((*present)["path"], std::string(LORVO_FAKE_HELPER_DIR) + "/transcription-helper-cpu");

  // Changed in the middle of the test: the next lookup must read the variable again, not reuse the
  // directory found above.
  setenv("LORVO_HELPER_DIR", "/nonexistent/helpers", 1);
  // The capture has to exist before the calls whose log lines it is to hold.
  lorvo::fakes::LogCapture logs;
  auto absent = call("local_transcription_helper", {{"mode", "gpu"}});
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(
      absent->dump(),
      R"({"mode":"gpu","installed":false,"path":"/nonexistent/helpers/transcription-helper-gpu"})");
  // Asking about an absent helper succeeds with installed set to false, but starting it fails.
  EXPECT_FALSE(call("local_transcription_ensure_started", {{"mode", "gpu"}}));
  for (const auto& line : logs.lines())
    EXPECT_NE(line.level, lorvo::logging::Level::kError) << line.message;
  // This also proves that something was logged, so the loop above did not pass merely because
  // there were no lines.
  EXPECT_TRUE(logs.contains("Local transcription is unavailable: ")) << logs.dump();
  EXPECT_FALSE(call("local_transcription_helper", {{"mode", "metal"}}));
}

TEST_F(SttCommands, service_api_bases_name_the_configured_speech_service) {
  auto bases = call("service_api_bases");
  ASSERT_TRUE(bases) << bases.error();
  // The reply must follow the address SetUp put in the environment, the same one the speech
  // commands connect to.
  EXPECT_EQ((*bases)["groq"], server_.base_url());
}

TEST_F(SttCommands, list_gpus_lists_the_software_device_through_the_child) {
  ASSERT_FALSE(kEnumeratorChild);
  auto r = call("list_gpus");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->is_array());
  // Other devices may be listed as well, but one must be a Cpu device on the Vulkan backend, so
  // the machine running the tests needs a software Vulkan driver.
  bool found = false;
  for (const auto& gpu : *r) {
    std::vector<std::string> keys;
    for (auto it = gpu.begin(); it != gpu.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "vendor", "device", "deviceType", "backend"}));
    found = found || (gpu["deviceType"] == "Cpu" && gpu["backend"] == "Vulkan");
  }
  EXPECT_TRUE(found) << r->dump();
}
