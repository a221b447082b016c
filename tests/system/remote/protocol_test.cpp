// The envelope codec: what is written, and how strictly each side reads.
#include "system/remote/protocol.h"

#include <gtest/gtest.h>

#include <regex>

namespace lorvo::system::remote {
namespace {

TEST(RemoteEnvelopes, writes_type_first_then_fields_in_order_on_one_line) {
  FinalText text{"session-1", "event-2", 1, "a \"b\"\n\tc\x01 é", "", "2026-05-01T09:30:15+00:00"};
  EXPECT_EQ(encode(SenderEnvelope(text)),
            R"({"type":"final_text","session_id":"session-1","event_id":"event-2","sequence":1,)"
            R"("text":"a \"b\"\n\tc\u0001 é","mode":"","created_at":"2026-05-01T09:30:15+00:00"})");
  auto back = decode_sender_envelope(encode(SenderEnvelope(text)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::get<FinalText>(*back).text, text.text);

  // Empty strings and a zero sequence are written out and not dropped, since the readers treat an
  // absent field as an error.
  DeliveryError error{"", "", 0, "invalid_pairing_code", "Pairing code is invalid."};
  EXPECT_EQ(encode(ReceiverEnvelope(error)),
            R"({"type":"delivery_error","session_id":"","event_id":"","sequence":0,)"
            R"("code":"invalid_pairing_code","message":"Pairing code is invalid."})");
}

struct Case {
  const char* line;
  const char* error;  // prefix of the error, or null when the line is accepted
};

TEST(RemoteEnvelopes, receiver_reader_follows_the_strict_rules) {
  // The order of the tags matters: the whole message is compared below, not just its start.
  const std::string tags = "one of `pairing_request`, `session_hello`, `final_text`, `heartbeat`";
  // Accepted lines show that the type may come last, that unknown members are skipped however
  // nested, and that a carriage return counts as white space. The largest sequence is 2^64 - 1 =
  // 18446744073709551615; one more no longer fits and is reported as floating point, as are 1.0
  // and 1e0 although their value is whole. A tag that only a receiver sends, such as
  // pairing_accept, is as unknown here as a misspelt one.
  const Case cases[] = {
      {R"({"session_id":"s","sent_at":"t","type":"heartbeat"})", nullptr},
      {R"({"type":"heartbeat","session_id":"s","sent_at":"t","extra":{"deep":[1,{"x":null}]}})",
       nullptr},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":0,"text":"","mode":"","created_at":""})",
       nullptr},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":18446744073709551615,"text":"","mode":"","created_at":""})",
       nullptr},
      {"{\"type\":\r\"heartbeat\",\"session_id\":\"s\",\"sent_at\":\"t\"}", nullptr},
      {"", "EOF while parsing a value"},
      {R"({"type":"heartbeat","session_id":"s","sent_at":"t"} x)", "trailing characters"},
      {R"({"session_id":"s"})", "missing field `type`"},
      {R"({"type":"heartbeat","type":"heartbeat","session_id":"s","sent_at":"t"})",
       "duplicate field `type`"},
      {R"({"type":"Heartbeat","session_id":"s","sent_at":"t"})",
       "unknown variant `Heartbeat`, expected "},
      {R"({"type":"pairing_accept"})", "unknown variant `pairing_accept`"},
      {R"({"type":"heartbeat","session_id":"s","session_id":"s","sent_at":"t"})",
       "duplicate field `session_id`"},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":1,"text":"","created_at":""})",
       "missing field `mode`"},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":1,"text":"","mode":null,"created_at":""})",
       "invalid type: null, expected a string"},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":-1,"text":"","mode":"","created_at":""})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":1.0,"text":"","mode":"","created_at":""})",
       "invalid type: floating point"},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":1e0,"text":"","mode":"","created_at":""})",
       "invalid type: floating point"},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":18446744073709551616,"text":"","mode":"","created_at":""})",
       "invalid type: floating point"},
      {R"({"type":"final_text","session_id":"s","event_id":"e","sequence":"1","text":"","mode":"","created_at":""})",
       "invalid type: string \"1\", expected u64"},
      {R"(["heartbeat"])", "invalid type: sequence"},
  };
  for (const auto& c : cases) {
    auto read = decode_sender_envelope(c.line);
    if (!c.error) {
      EXPECT_TRUE(read) << c.line << " -> " << read.error();
    } else {
      ASSERT_FALSE(read) << c.line;
      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test. The table can leave out the parser's changing details that way.
      EXPECT_EQ(read.error().rfind(c.error, 0), 0u) << c.line << " -> " << read.error();
    }
  }
  auto unknown = decode_sender_envelope(R"({"type":"hello"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown variant `hello`, expected " + tags);

  // With the object around them, the brackets make 129 levels. They sit in a member that would be
  // skipped, so the depth limit holds for ignored values too, and it is reported before the
  // missing closing brackets are.
  std::string deep(128, '[');
  auto too_deep = decode_sender_envelope(R"({"type":"heartbeat","x":)" + deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded");
}

TEST(RemoteEnvelopes, sender_reader_accepts_any_member_order_and_refuses_sender_tags) {
  auto ack = decode_receiver_envelope(
      R"({"sequence":7,"delivered_at":"t","type":"delivery_ack","event_id":"e","session_id":"s","receiver_device_id":"x"})");
  ASSERT_TRUE(ack) << ack.error();
  EXPECT_EQ(std::get<DeliveryAck>(*ack).sequence, 7u);
  EXPECT_EQ(std::get<DeliveryAck>(*ack).session_id, "s");

  // The same line is accepted by decode_sender_envelope above; each direction knows only its own
  // tags.
  auto heartbeat =
      decode_receiver_envelope(R"({"type":"heartbeat","session_id":"s","sent_at":"t"})");
  ASSERT_FALSE(heartbeat);
  EXPECT_EQ(heartbeat.error(),
            "unknown variant `heartbeat`, expected one of `pairing_accept`, `session_ack`, "
            "`delivery_ack`, "
            "`delivery_error`");
  // The tag is known here, so reading gets as far as the fields and names the missing one.
  auto missing = decode_receiver_envelope(
      R"({"type":"pairing_accept","receiver_device_id":"d","receiver_device_name":"n","receiver_platform":"p"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `request_id`");
}

TEST(RemoteHelpers, ids_codes_times_and_peer_text_have_their_forms) {
  EXPECT_TRUE(std::regex_match(generate_id("pair"), std::regex("pair-[0-9a-f]{8}")));
  // The argument counts bytes and each gives two digits, so 12 becomes 24.
  EXPECT_TRUE(std::regex_match(random_hex(12), std::regex("[0-9a-f]{24}")));
  // The fraction may be absent or have 3, 6 or 9 digits, and the offset is written as +00:00, not
  // Z.
  EXPECT_TRUE(std::regex_match(
      utc_now_text(),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  // A different length and a different last character must both fail, so neither a matching prefix
  // nor a matching length is enough.
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  // The no-break space and the ideographic space take several bytes in UTF-8, so blankness is
  // judged by character and not by byte.
  EXPECT_TRUE(is_blank(" \t\n\u00a0\u3000"));
  EXPECT_FALSE(is_blank(" x "));
  // Only the control characters go: the escape byte, the newline and \x7f. The printable rest of
  // the colour sequence, [31m, stays in the text.
  EXPECT_EQ(sanitize_peer_text("Desk\x1b[31m\nTop\x7f", 128), "Desk[31mTop");
  EXPECT_EQ(sanitize_peer_text(std::string(300, 'a')).size(), 128u);
  // The literal is split because b is a hex digit and would be read as part of the \xff escape.
  // The invalid byte is replaced, not dropped.
  EXPECT_EQ(sanitize_peer_text("a\xff"
                               "b"),
            "a\uFFFDb");
}

}  // namespace
}  // namespace lorvo::system::remote
