// The small parsers and writers of the speech-to-text request.
#include <gtest/gtest.h>

#include "fakes/fake_stt_server.h"
#include "system/stt/base64.h"
#include "system/stt/log_redaction.h"
#include "system/stt/multipart.h"
#include "system/stt/retry_after.h"

using namespace lorvo::system::stt;

// Each byte string has just one accepted spelling. In "QR==" the R carries 010001, of which only
// the top two bits belong to the byte; the other four must be zero, as in "QQ==".
TEST(Base64, accepts_only_the_canonical_standard_form) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {"AAEC/w==", true, std::string("\x00\x01\x02\xFF", 4)},
      {"QR==", false, ""},  // unused bits set
      {"QUJ=", false, ""},
      {"QQ", false, ""},  // no padding
      {"QQ=", false, ""},
      {"Q===", false, ""},
      {"QQ==QQ==", false, ""},  // padding in the middle
      {"QU=D", false, ""},
      {"QUJD\n", false, ""},
      {"QU-_", false, ""},  // URL-safe alphabet
      {"QUJ*", false, ""},
  };
  for (const auto& c : cases) {
    auto r = decode_base64_strict(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    // The output is compared only where success was expected, so a wrongly accepted input is
    // reported once.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.out) << c.in;
    }
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

// Minutes are added to the seconds, so 1m2.5s is 60 + 2.5 = 62.5. A seconds part is required, and
// 500ms must not be taken for 500 minutes or 500 seconds. The phrase is matched with its case, and
// inf and nan are refused although number parsers commonly accept them.
TEST(RetryAfter, reads_seconds_and_minutes_from_the_message) {
  struct Case {
    std::string body;
    // Zero is a real hint and differs from no hint at all.
    std::optional<double> hint;
  } cases[] = {
      {R"({"error":{"message":"Rate limit reached. Please try again in 7.66s. Visit ..."}})", 7.66},
      {"try again in 1m2.5s", 62.5},
      {"try again in 45s", 45},
      {"try again in 0s", 0},
      {"try again in  3 s", 3},
      {"try again in +2s", 2},
      {"try again in 2m", std::nullopt},
      {"try again in 500ms", std::nullopt},
      {"Try again in 3s", std::nullopt},
      {"try again later", std::nullopt},
      {"try again in abc s", std::nullopt},
      {"try again in inf s", std::nullopt},
      {"try again in nan s", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_groq_retry_after(c.body), c.hint) << c.body;
  // Half a second is added to the hint: 2.1 s becomes 2100 + 500 = 2600 ms.
  EXPECT_EQ(retry_delay_ms(2.1), 2600u);
  EXPECT_EQ(retry_delay_ms(7.66), 8160u);
  EXPECT_EQ(retry_delay_ms(0.1), 600u);
}

TEST(Multipart, writes_the_form_exactly) {
  // The file data holds a line break of its own, which must pass through unchanged.
  auto with_prompt = build_transcription_form("OGG\r\nDATA", "whisper-large-v3", "en",
                                              std::string("Razuva, Zürich"), make_boundary(42));
  EXPECT_EQ(with_prompt.content_type, "multipart/form-data; boundary=----LorvoBoundary42");
  // Each delimiter is the boundary with two more dashes in front, hence six here, and the closing
  // one has two more behind.
  EXPECT_EQ(with_prompt.body,
            "------LorvoBoundary42\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"audio.ogg\"\r\n"
            "Content-Type: audio/ogg\r\n"
            "\r\n"
            "OGG\r\nDATA\r\n"
            "------LorvoBoundary42\r\n"
            "Content-Disposition: form-data; name=\"model\"\r\n"
            "\r\n"
            "whisper-large-v3\r\n"
            "------LorvoBoundary42\r\n"
            "Content-Disposition: form-data; name=\"language\"\r\n"
            "\r\n"
            "en\r\n"
            "------LorvoBoundary42\r\n"
            "Content-Disposition: form-data; name=\"prompt\"\r\n"
            "\r\n"
            "Razuva, Zürich\r\n"
            "------LorvoBoundary42--\r\n");

  // Without a prompt the whole part is left out, not sent empty. The seed is the largest 64-bit
  // unsigned value.
  auto without =
      build_transcription_form("X", "m", "de", std::nullopt, make_boundary(18446744073709551615u));
  std::string error;
  auto parsed = lorvo::fakes::parse_upload(without.content_type, without.body, error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->part_names, (std::vector<std::string>{"file", "model", "language"}));
  EXPECT_EQ(parsed->language, "de");
  EXPECT_EQ(make_boundary(0), "----LorvoBoundary0");
}

// The caller's own key is replaced whole, prefix included, while other keys are found by their
// prefix and keep it. A short word after gsk_ is left alone.
TEST(LogRedaction, hides_keys_and_caps_the_body) {
  const std::string key = "gsk_live_0123456789abcdef";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Invalid API Key: " + key, "Invalid API Key: [REDACTED]"},
      {"key gsk_OTHERKEY12345 rejected", "key gsk_[REDACTED] rejected"},
      {"Authorization: Bearer abc.def", "Authorization: Bearer [REDACTED]"},
      {"use sk-proj-abcdefgh1234", "use sk-[REDACTED]"},
      {"gsk_short is fine", "gsk_short is fine"},
      {"{\"error\":\"rate limited\"}", "{\"error\":\"rate limited\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_keys(c.in, key), c.out) << c.in;

  // The two-byte é straddles the limit, so cutting at exactly that byte would leave half a
  // character. The cut moves back before it, and the note gives the full size in bytes, here the
  // limit plus 101.
  std::string long_body =
      std::string(kLoggedBodyLimit - 1, 'a') + "\xC3\xA9" + std::string(100, 'b');
  auto logged = loggable_body(long_body, key);
  EXPECT_EQ(logged, std::string(kLoggedBodyLimit - 1, 'a') + "… (" +
                        std::to_string(long_body.size()) + " bytes)");
}
