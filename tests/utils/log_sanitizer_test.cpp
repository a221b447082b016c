// The log sanitiser's rules as a table: what each one redacts, what it keeps,
// the order they run in, and the lines no rule touches.
#include "utils/log_sanitizer.h"

#include <gtest/gtest.h>

#include <string>

using lorvo::utils::log_sanitizer::sanitize_log_content;

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// The prefix has colons and brackets of its own and has to survive redaction unchanged, which the
// expected texts check by containing it too.
constexpr const char* kPrefix = "[2025-06-01][14:03:07.123][INFO][desktop_lib::app] ";

// The message brings its own line ending, so a case can end in \n, in \r\n or in nothing.
std::string line(const std::string& message) {
  return kPrefix + message;
}

}  // namespace

TEST(SanitizeLogContent, redacts_transcripts_and_model_output_and_leaves_other_lines_alone) {
  // White space after a label includes line breaks, so a label at the end of a line takes the next
  // line as its text. The order row depends on this: the transcript rule first turns "LLM raw
  // output: Processed transcript:\nnext line" into one line ending in [REDACTED], and the LLM rule
  // then shortens that line. Run the other way round, the LLM rule would remove the inner label
  // and "next line" would stay readable. The rows with stray bytes require matching to work on
  // text that is not valid UTF-8.
  const Case cases[] = {
      {"processed transcript keeps prefix and label",
       line("Processed transcript: meet me at noon\n"), line("Processed transcript: [REDACTED]\n")},
      {"llm raw output", line("LLM raw output: {\"text\": \"hi\"}\n"),
       line("LLM raw output: [REDACTED]\n")},
      {"finalizing with transcript", line("[local] finalizing with transcript: hello there\n"),
       line("[local] finalizing with transcript: [REDACTED]\n")},
      {"final transcript", line("final transcript: hello there"),
       line("final transcript: [REDACTED]")},
      {"received transcript preview with escaped quotes",
       line(R"(Received transcript: {"len": 12, "preview": "he said \"no\" twice", "ms": 40})"),
       line(R"(Received transcript: {"len": 12, "preview": "[REDACTED]", "ms": 40})")},
      {"preview value spanning lines",
       line("Received transcript: {\"preview\": \"one\ntwo\"}\nnext\n"),
       line("Received transcript: {\"preview\": \"[REDACTED]\"}\nnext\n")},
      {"label at end of line consumes the next line",
       line("Processed transcript:\nsecond line\nthird line\n"),
       line("Processed transcript: [REDACTED]\nthird line\n")},
      {"label at the very end of the text is kept", line("Processed transcript:"),
       line("Processed transcript:")},
      {"carriage return goes with the redacted text",
       line("Processed transcript: words\r\n") + line("done\r\n"),
       line("Processed transcript: [REDACTED]\n") + line("done\r\n")},
      {"labels are case-sensitive", line("processed transcript: stays\n"),
       line("processed transcript: stays\n")},
      {"every match of a rule", "Processed transcript: a\nx\nProcessed transcript: b\n",
       "Processed transcript: [REDACTED]\nx\nProcessed transcript: [REDACTED]\n"},
      {"rules run in order, each on the output of the one before",
       "LLM raw output: Processed transcript:\nnext line\nkept\n",
       "LLM raw output: [REDACTED]\nkept\n"},
      {"unicode white space after the label counts as white space",
       "Processed transcript:\u00a0\nsecret\nkept\n", "Processed transcript: [REDACTED]\nkept\n"},
      {"ordinary lines", line("Starting application setup...\n") + line("transcript: 3 words\n"),
       line("Starting application setup...\n") + line("transcript: 3 words\n")},
      {"received transcript without a preview", line("Received transcript: {\"len\": 3}\n"),
       line("Received transcript: {\"len\": 3}\n")},
      {"empty text", "", ""},
      {"invalid utf-8 elsewhere in the file still gets redacted",
       "\xff\xfe stray bytes\n" + line("Processed transcript: caf\xe9 secret\n") + "tail \xc3\n",
       "\xff\xfe stray bytes\n" + line("Processed transcript: [REDACTED]\n") + "tail \xc3\n"},
      {"invalid utf-8 inside a preview", "Received transcript: {\"preview\": \"a\x80\\\"b\"}",
       "Received transcript: {\"preview\": \"[REDACTED]\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_content(c.input), c.expected) << c.name;
}

TEST(SanitizeLogContent, sanitising_twice_changes_nothing_more) {
  const std::string log = line("Processed transcript: a\n") +
                          line("Received transcript: {\"preview\": \"b\"}\n") +
                          line("LLM raw output: c\n") + line("final transcript: d\n");
  const std::string once = sanitize_log_content(log);
  // Without this check, a sanitiser that changed nothing would pass the test.
  EXPECT_NE(once, log);
  // The labels remain after the first pass and match again, so [REDACTED] has to be replaced by
  // exactly itself.
  EXPECT_EQ(sanitize_log_content(once), once);
}

// Redaction makes short transcripts longer: the output outgrows the input.
TEST(SanitizeLogContent, a_log_that_grows_when_redacted_keeps_every_line) {
  std::string log, expected;
  for (int i = 0; i < 20000; ++i) {
    log += line("tick " + std::to_string(i) + "\n");
    expected += line("tick " + std::to_string(i) + "\n");
    // This adds 20 transcripts among 20000 ordinary lines. Each grows from the one byte "w" to the
    // ten of [REDACTED], so the output ends up 180 bytes longer than the input.
    if (i % 1000 == 0) {
      log += line("Processed transcript: w\n");
      expected += line("Processed transcript: [REDACTED]\n");
    }
  }
  EXPECT_EQ(sanitize_log_content(log), expected);
}

namespace {

using lorvo::utils::log_sanitizer::EngineLimits;
using lorvo::utils::log_sanitizer::kUncheckedLineMarker;

// A log of one day: dictated texts on many lines, and one line whose preview
// value never closes (a line cut by a crash, or a value too long to end).
std::string day_of_dictation(size_t unterminated_bytes) {
  std::string log;
  for (int i = 0; i < 200; ++i) {
    // The number makes every secret distinct, while the shared stem "secret-" lets one search find
    // any that leaked.
    log += line("Processed transcript: secret-" + std::to_string(i) + "\n");
    log += line("Received transcript: {\"len\": 3, \"preview\": \"spoken-" + std::to_string(i) +
                "\"}\n");
    log += line("tick\n");
  }
  // The value opens with a quote that nothing later in the text closes, so a rule that waits for
  // the closing quote cannot match here.
  log +=
      line("Received transcript: {\"preview\": \"" + std::string(unterminated_bytes, 'w') + "\n");
  // This line comes after the unclosed value, so a pass that gave up at that point would let it
  // through.
  log += line("final transcript: last-secret\n");
  return log;
}

void expect_no_dictated_text(const std::string& out, const std::string& label) {
  // Eight w's in a row stand for the unclosed value: even a short remainder of it would be found.
  // EXPECT rather than ASSERT lets one run report every kind of text that leaked.
  for (const char* secret : {"secret-", "spoken-", "last-secret", "wwwwwwww"})
    EXPECT_EQ(out.find(secret), std::string::npos) << label << ": " << secret << " leaked";
}

TEST(SanitizeLogContent, an_unterminated_preview_never_lets_the_rest_of_the_file_through) {
  // The unclosed value is 4 << 20 = 4194304 bytes long, and the call uses the default limits.
  const std::string log = day_of_dictation(4 << 20);
  const std::string out = sanitize_log_content(log);
  expect_no_dictated_text(out, "default limits");
  // An output that was emptied or replaced as a whole would pass the search for secrets, so an
  // ordinary line must still be there.
  EXPECT_NE(out.find(line("tick\n")), std::string::npos) << "ordinary lines stay";
}

// Whatever the engine refuses, nothing comes back unredacted: the whole text
// is redacted again line by line, and a line the engine refuses on its own
// gives way to the marker.
TEST(SanitizeLogContent, fails_closed_when_the_engine_refuses) {
  const std::string log =
      // The unclosed value of the day comes last: a value runs to the next
      // quote, so it takes the lines after it along.
      line("Processed transcript:\n") + "next-line-secret\n" + line("kept\n") +
      line("Received transcript: {\"preview\":\n") + "\"split-secret\"}\n" +
      line("Received transcript: {\"preview\": \"open\n") + "middle-secret\nend-secret\" tail\n" +
      day_of_dictation(2000);
  // The first limit applies to the pass over the whole text and the second to the pass over single
  // lines. {1, 0} makes just the first pass refuse, while {1, 1} makes both refuse, so the two
  // rows reach both stages of the fallback.
  struct Case {
    const char* name;
    EngineLimits limits;
  } cases[] = {
      {"whole text refused", {1, 0}},
      {"every line refused", {1, 1}},
  };
  for (const auto& c : cases) {
    const std::string out = sanitize_log_content(log, c.limits);
    expect_no_dictated_text(out, c.name);
    // These secrets lie on a line after their label or after the opening of their value. A pass
    // that sees one line at a time has to carry that over from the line before, so they are
    // searched for by name.
    for (const char* secret : {"next-line-secret", "split-secret", "middle-secret", "end-secret"})
      EXPECT_EQ(out.find(secret), std::string::npos) << c.name << ": " << secret << " leaked";
  }
  const std::string by_line = sanitize_log_content(log, {1, 0});
  EXPECT_NE(by_line.find(line("Processed transcript: [REDACTED]\n")), std::string::npos);
  EXPECT_NE(by_line.find(line("kept\n")), std::string::npos);
  EXPECT_NE(by_line.find(line("tick\n")), std::string::npos);
  // No marker may appear while the line pass still works; it is kept for lines that the engine
  // could not check.
  EXPECT_EQ(by_line.find(kUncheckedLineMarker), std::string::npos);
  const std::string refused = sanitize_log_content(log, {1, 1});
  // The marker takes the place of the whole line but leaves the line break, so the lines around it
  // stay separate.
  EXPECT_NE(refused.find(std::string(kUncheckedLineMarker) + "\n"), std::string::npos);
  EXPECT_NE(refused.find(line("tick\n")), std::string::npos) << "lines without a label pass";
}

TEST(SanitizeLogContent, line_by_line_agrees_with_the_whole_text_on_the_rule_table) {
  // The table's cases hold no label at the end of a line, so the line pass
  // must give exactly what the whole-text pass gives.
  const std::string cases[] = {
      line("Processed transcript: meet me at noon\n") + line("ok\n"),
      line(R"(Received transcript: {"len": 12, "preview": "he said \"no\" twice", "ms": 40})") +
          "\n",
      "Processed transcript: a\nx\nProcessed transcript: b\n",
      line("Processed transcript: words\r\n") + line("done\r\n"),
  };
  // The default call is the reference, so a rule changed in one pass but not in the other shows up
  // here as a difference.
  for (const auto& c : cases)
    EXPECT_EQ(sanitize_log_content(c, {1, 0}), sanitize_log_content(c)) << c;
}

}  // namespace
