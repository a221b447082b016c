// The command wire: what a page's POST becomes, and how replies go back.
#include <gtest/gtest.h>

#include "framework/ipc.h"

#include <cstring>

namespace lorvo::framework::ipc {
namespace {

using commands::json;

// Calls arrive in two forms, a POST read by parse_invoke and a text message read by parse_message,
// and both become a command name, a payload and the label of the calling window. Results go back
// through reply_of, as a status, content type and body, or through message_reply_of, as a kind and
// body. Both share one binary frame for audio samples. Most tests run tables of input and compare
// error texts exactly.
Request post(std::string path, std::string body, std::map<std::string, std::string> headers = {}) {
  return {"POST", std::move(path), std::move(headers), std::move(body)};
}

TEST(Ipc, raw_body_keeps_its_bytes_and_both_headers_for_the_audio_upload) {
  // The explicit length keeps the zero bytes; without it the string would end after its first
  // byte.
  std::string pcm("\x01\x00\xff\x7f\x00", 5);
  auto call = parse_invoke(post("/ipc/store_transcription_audio_pcm16", pcm,
                                {{"content-type", "application/octet-stream"},
                                 {"x-transcription-id", "t-1"},
                                 {"x-sample-rate", "16000"}}),
                           "main");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->name, "store_transcription_audio_pcm16");
  EXPECT_FALSE(call->payload.has_value()) << "a raw body is not a JSON payload";
  EXPECT_EQ(call->body, pcm);
  EXPECT_EQ(call->headers.at("x-transcription-id"), "t-1");
  EXPECT_EQ(call->headers.at("x-sample-rate"), "16000");
  EXPECT_EQ(call->window_label, "main");
}

TEST(Ipc, json_bodies_become_the_payload) {
  struct Case {
    std::string body;
    std::string content_type;
    json payload;
  } cases[] = {
      {R"({"pid":4242})", "application/json", {{"pid", 4242}}},
      {R"({"a":1})", "application/json; charset=UTF-8", {{"a", 1}}},
      {"", "application/json", json::object()},
      {"[1,2]", "", json::array({1, 2})},
      {"null", "application/json", nullptr},
  };
  // An empty body becomes an empty object, and a body without a content type is still read as
  // JSON.
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (!c.content_type.empty()) headers["content-type"] = c.content_type;
    auto call = parse_invoke(post("/ipc/x", c.body, headers), "main");
    ASSERT_TRUE(call) << c.body;
    // The body "null" gives a payload that is present and holds null, unlike a raw body, which
    // leaves the payload unset.
    ASSERT_TRUE(call->payload.has_value()) << c.body;
    EXPECT_EQ(*call->payload, c.payload) << c.body;
  }
}

TEST(Ipc, names_are_percent_decoded_and_bad_requests_refused) {
  // %3A decodes to a colon and %7C to a vertical bar, both part of the command's name.
  auto call = parse_invoke(post("/ipc/plugin%3Ahttp%7Cfetch", "{}"), "main");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "plugin:http|fetch");
  EXPECT_EQ(parse_invoke(post("/ipc/", "{}"), "main").error(), "invalid command name in /ipc/");
  // The escape lacks its second digit, so the whole name is refused instead of the text being kept
  // as it stands.
  EXPECT_EQ(parse_invoke(post("/ipc/bad%2", "{}"), "main").error(),
            "invalid command name in /ipc/bad%2");
  EXPECT_EQ(parse_invoke(post("/ipc/paste", "{\"text\":"), "main").error(),
            "invalid JSON body of command paste");
}

TEST(Ipc, bodies_nested_past_the_bound_are_refused_before_they_are_parsed) {
  // Yields balanced brackets, so nested(2) is "[[]]": valid JSON whose only problem can be its
  // depth.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string deep = nested(100000);
  struct Case {
    std::string body;
    bool accepted;
  } cases[] = {
      {"{\"a\":" + deep + ",\"b\":" + deep + "}", false},
      {deep, false},
      {nested(129), false},
      {"{\"a\":" + nested(127) + "}", true},
      {nested(128), true},
      // Brackets inside strings are text, not nesting.
      {"{\"text\":\"" + std::string(5000, '[') + "\"}", true},
  };
  // The bound is 128 levels, with the outer object counted: 128 arrays pass and 129 do not, while
  // an object around 127 arrays makes exactly 128.
  for (const auto& c : cases) {
    auto call = parse_invoke(post("/ipc/paste", c.body), "main");
    EXPECT_EQ(call.has_value(), c.accepted) << c.body.substr(0, 40);
    // The check above does not stop the test, so the error is read only if the call really was
    // refused.
    if (!c.accepted && !call) {
      EXPECT_EQ(call.error(), "invalid JSON body of command paste");
    }
  }
}

TEST(Ipc, only_posts_below_the_ipc_path_are_calls) {
  // Both the method and the path must match; each of the next two requests gets just one of them
  // right.
  EXPECT_TRUE(is_invoke({"POST", "/ipc/paste", {}, ""}));
  EXPECT_FALSE(is_invoke({"GET", "/ipc/paste", {}, ""}));
  EXPECT_FALSE(is_invoke({"POST", "/index.html", {}, ""}));
}

TEST(Ipc, replies_carry_success_in_the_status_and_errors_as_json_strings) {
  auto ok = reply_of(json({{"sampleRate", 16000}}));
  EXPECT_EQ(ok.status, kStatusOk);
  EXPECT_EQ(ok.body, R"({"sampleRate":16000})");
  // The error text is itself encoded as JSON, quotes included, so a page can parse the body of
  // either outcome the same way.
  auto error = reply_of(Result<json>(fail(std::string("Command x not found"))));
  EXPECT_EQ(error.status, kStatusError);
  EXPECT_EQ(error.body, R"("Command x not found")");
  EXPECT_EQ(reply_of(json(nullptr)).body, "null");
}

TEST(Ipc, a_raw_body_may_open_with_the_calls_json_arguments) {
  std::string pcm("\x01\x00\xff\x7f", 4);
  // The two accented letters take two bytes each in UTF-8. The header counts bytes, so a count of
  // characters would cut the arguments two bytes short and push the rest into the audio.
  std::string args = R"({"model":"m","prompt":"Grüße","sampleRate":16000})";
  auto call = parse_invoke(post("/ipc/groq_stt_with_timing", args + pcm,
                                {{"content-type", "application/octet-stream"},
                                 {"x-args-length", std::to_string(args.size())}}),
                           "main");
  ASSERT_TRUE(call) << call.error();
  ASSERT_TRUE(call->payload.has_value());
  EXPECT_EQ(*call->payload, json::parse(args));
  EXPECT_EQ(call->body, pcm);

  struct Bad {
    std::string length;
    std::string body;
    std::string error;
  } bad[] = {
      {"99", "{}", "invalid x-args-length header of command c"},
      {"-1", "{}", "invalid x-args-length header of command c"},
      {"", "{}", "invalid x-args-length header of command c"},
      {"2", "{]xx", "invalid JSON arguments of command c"},
      {"3", "[1]xx", "invalid JSON arguments of command c"},
      {"0", "xx", "invalid JSON arguments of command c"},
  };
  // 99 is more than the body holds, and "-1" and "" are no lengths. "[1]" is valid JSON but not an
  // object, and length 0 leaves empty arguments, which are refused here although an empty JSON
  // body is accepted.
  for (const auto& b : bad) {
    auto refused = parse_invoke(
        post("/ipc/c", b.body,
             {{"content-type", "application/octet-stream"}, {"x-args-length", b.length}}),
        "main");
    ASSERT_FALSE(refused) << b.length;
    EXPECT_EQ(refused.error(), b.error) << b.length;
  }
}

uint32_t u32_at(const std::string& s, size_t at) {
  uint32_t v = 0;
  // Goes from the last byte to the first, as the number is little-endian: 2C 01 00 00 gives 0, 0,
  // 1, then 1 * 256 + 44 = 300. The cast keeps bytes of 0x80 and above from turning negative where
  // char is signed.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

TEST(Ipc, a_reply_with_samples_goes_back_as_a_frame_the_page_can_view_in_place) {
  // These values are exact in binary floating point, so they can be compared for equality after
  // the round trip.
  const std::vector<float> samples = {0.5f, -1.0f, 0.25f};
  json reply = commands::samples_reply(samples, 48000);
  auto out = reply_of(reply);
  EXPECT_EQ(out.status, kStatusOk);
  EXPECT_EQ(out.content_type, kRawContentType);

  // The frame is a four-byte header length, the JSON header, zero bytes up to a multiple of 8,
  // then the arrays. An array's entry gives its name, element type, offset from the start of the
  // data and element count.
  const uint32_t header_length = u32_at(out.body, 0);
  auto header = json::parse(out.body.substr(4, header_length));
  EXPECT_EQ(header,
            json::parse(R"({"fields":{"sampleRate":48000},"arrays":[["samples","f32",0,3]]})"));
  // Rounds up to the next multiple of 8: a 61-byte header ends at 65, and (65 + 7) / 8 * 8 is 72.
  // A typed array in the page can only view data that starts at a multiple of its element size.
  const size_t start = (4 + header_length + 7) / 8 * 8;
  // Three floats take 12 bytes, which the padding brings to 16.
  ASSERT_EQ(out.body.size(), start + 16) << "the array is padded to 8 bytes";
  for (size_t i = 4 + header_length; i < start; ++i) EXPECT_EQ(out.body[i], '\0');
  std::vector<float> back(3);
  std::memcpy(back.data(), out.body.data() + start, 12);
  EXPECT_EQ(back, samples);

  // No samples: a frame all the same, with an empty array.
  auto empty = reply_of(commands::samples_reply({}, 0));
  EXPECT_EQ(empty.content_type, kRawContentType);
  auto empty_header = json::parse(empty.body.substr(4, u32_at(empty.body, 0)));
  EXPECT_EQ(empty_header["arrays"], json::parse(R"([["samples","f32",0,0]])"));

  // Replies without binary members stay JSON; errors too.
  EXPECT_EQ(reply_of(json({{"samples", json::array({1})}})).content_type, kJsonContentType);
  EXPECT_EQ(reply_of(Result<json>(fail(std::string("not recording")))).content_type,
            kJsonContentType);
}

TEST(Ipc, a_message_names_its_command_on_its_first_line_and_carries_json_after_it) {
  struct Case {
    std::string message;
    std::string name;  // empty: refused with `error`
    json payload;
    std::string error;
  } cases[] = {
      {"stop_recording\n{\"withSamples\":false}", "stop_recording", {{"withSamples", false}}, ""},
      {"plugin:log|log\n{\"text\":\"a\\nb\"}", "plugin:log|log", {{"text", "a\nb"}}, ""},
      {"paste\n", "paste", json::object(), ""},
      {"paste", "", nullptr, "invalid command message"},
      {"\n{}", "", nullptr, "invalid command message"},
      {"paste\n{\"text\":", "", nullptr, "invalid JSON body of command paste"},
      {"paste\n" + std::string(10000, '[') + std::string(10000, ']'), "", nullptr,
       "invalid JSON body of command paste"},
  };
  // Only the first line break separates name from arguments; the one in the log text is a JSON
  // escape and becomes a real line break in the payload. "paste" needs its line break even without
  // arguments, and an empty name is refused.
  for (const auto& c : cases) {
    auto call = parse_message(c.message, "pill-overlay");
    if (c.name.empty()) {
      ASSERT_FALSE(call) << c.message.substr(0, 40);
      EXPECT_EQ(call.error(), c.error);
      // A refused message has no call to inspect, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->name, c.name);
    EXPECT_EQ(call->window_label, "pill-overlay");
    ASSERT_TRUE(call->payload.has_value());
    EXPECT_EQ(*call->payload, c.payload);
  }
}

TEST(Ipc, a_message_reply_is_json_an_error_a_frame_or_the_header_of_a_frame_with_nothing_in_it) {
  using Kind = MessageReply::Kind;
  auto ok = message_reply_of(json{{"text", "hi"}});
  EXPECT_EQ(ok.kind, Kind::kOk);
  // Parsed before it is compared, so the check does not depend on spacing.
  EXPECT_EQ(json::parse(ok.body), json::parse(R"({"text":"hi"})"));

  auto error = message_reply_of(Result<json>(fail(std::string("not recording"))));
  EXPECT_EQ(error.kind, Kind::kError);
  EXPECT_EQ(json::parse(error.body), json("not recording"));

  // With samples: the same frame the scheme would answer.
  const std::vector<float> samples = {0.5f, -1.0f};
  auto frame = message_reply_of(commands::samples_reply(samples, 16000));
  EXPECT_EQ(frame.kind, Kind::kFrame);
  EXPECT_EQ(frame.body, reply_of(commands::samples_reply(samples, 16000)).body);

  // A stop that names its recording: the header alone, its array empty.
  json named = commands::samples_reply({}, 16000);
  // A further member of the reply must end up in the header's "fields", beside the sample rate.
  named["recordingId"] = 7;
  auto header = message_reply_of(named);
  // This body parses as JSON from its first byte, so it has neither the length in front nor the
  // padding of a full frame. The separate kind tells the receiver which of the two it got.
  EXPECT_EQ(header.kind, Kind::kEmptyFrame);
  EXPECT_EQ(
      json::parse(header.body),
      json::parse(
          R"({"fields":{"sampleRate":16000,"recordingId":7},"arrays":[["samples","f32",0,0]]})"));
}

}  // namespace
}  // namespace lorvo::framework::ipc
