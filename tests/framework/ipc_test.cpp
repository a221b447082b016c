// The command wire: what a page's POST becomes, and how replies go back.
#include <gtest/gtest.h>

#include "framework/ipc.h"

namespace lorvo::framework::ipc {
namespace {

using commands::json;

Request post(std::string path, std::string body, std::map<std::string, std::string> headers = {}) {
  return {"POST", std::move(path), std::move(headers), std::move(body)};
}

TEST(Ipc, raw_body_keeps_its_bytes_and_both_headers_for_the_audio_upload) {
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
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (!c.content_type.empty()) headers["content-type"] = c.content_type;
    auto call = parse_invoke(post("/ipc/x", c.body, headers), "main");
    ASSERT_TRUE(call) << c.body;
    ASSERT_TRUE(call->payload.has_value()) << c.body;
    EXPECT_EQ(*call->payload, c.payload) << c.body;
  }
}

TEST(Ipc, names_are_percent_decoded_and_bad_requests_refused) {
  auto call = parse_invoke(post("/ipc/plugin%3Ahttp%7Cfetch", "{}"), "main");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "plugin:http|fetch");
  EXPECT_EQ(parse_invoke(post("/ipc/", "{}"), "main").error(), "invalid command name in /ipc/");
  EXPECT_EQ(parse_invoke(post("/ipc/bad%2", "{}"), "main").error(),
            "invalid command name in /ipc/bad%2");
  EXPECT_EQ(parse_invoke(post("/ipc/paste", "{\"text\":"), "main").error(),
            "invalid JSON body of command paste");
}

TEST(Ipc, bodies_nested_past_the_bound_are_refused_before_they_are_parsed) {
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
  for (const auto& c : cases) {
    auto call = parse_invoke(post("/ipc/paste", c.body), "main");
    EXPECT_EQ(call.has_value(), c.accepted) << c.body.substr(0, 40);
    if (!c.accepted && !call) {
      EXPECT_EQ(call.error(), "invalid JSON body of command paste");
    }
  }
}

TEST(Ipc, only_posts_below_the_ipc_path_are_calls) {
  EXPECT_TRUE(is_invoke({"POST", "/ipc/paste", {}, ""}));
  EXPECT_FALSE(is_invoke({"GET", "/ipc/paste", {}, ""}));
  EXPECT_FALSE(is_invoke({"POST", "/index.html", {}, ""}));
}

TEST(Ipc, replies_carry_success_in_the_status_and_errors_as_json_strings) {
  auto ok = reply_of(json({{"sampleRate", 16000}}));
  EXPECT_EQ(ok.status, kStatusOk);
  EXPECT_EQ(ok.body, R"({"sampleRate":16000})");
  auto error = reply_of(Result<json>(fail(std::string("Command x not found"))));
  EXPECT_EQ(error.status, kStatusError);
  EXPECT_EQ(error.body, R"("Command x not found")");
  EXPECT_EQ(reply_of(json(nullptr)).body, "null");
}

}  // namespace
}  // namespace lorvo::framework::ipc
