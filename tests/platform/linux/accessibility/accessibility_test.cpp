// The accessibility reads and the insertion at the caret, against the GTK
// target application over the real AT-SPI bus.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/accessibility.h"
#include "platform/linux/atspi_text.h"
#include "platform/linux/insertion/support/target_app.h"

namespace lorvo::platform {
namespace {

using testing::TargetApp;
using Clock = std::chrono::steady_clock;

class AccessibilityTest : public ::testing::Test {
 protected:
  // Called by each test instead of running as set-up, because the options differ from test to
  // test. It returns once the window is active, which the focus commands rely on.
  void start(std::vector<std::string> options = {}) {
    app_ = std::make_unique<TargetApp>(std::move(options));
    ASSERT_TRUE(app_->wait_ready()) << "the target window never became active";
  }
  // Sets a widget's text, focuses it and selects [start, end).
  void prepare(const std::string& widget, const std::string& text, int start, int end) {
    // The selection has to come last: giving an entry the focus selects its text, which would undo
    // a selection made earlier.
    app_->command("set " + widget + " " + TargetApp::escape(text));
    app_->focus(widget);
    app_->command("select " + widget + " " + std::to_string(start) + " " + std::to_string(end));
  }

  // One object serves the whole test, so a field it found or wrote to earlier is still known to it
  // at the next call.
  std::shared_ptr<Accessibility> accessibility_ = create_accessibility();
  std::unique_ptr<TargetApp> app_;
};

// The same position in two units. The target application counts characters, while the interface
// under test reports UTF-16 units, where a character beyond the basic plane takes two.
struct CaretCase {
  std::string widget;
  std::string text;
  int start, end;  // characters
  uint64_t cursor16, length16;
};

// In the third case the caret stands after two characters, an emoji and a space, which make 2 + 1
// = 3 units. In the last the selection covers an emoji, a letter, a line break and a musical sign:
// 2 + 1 + 1 + 2 = 6 units, starting at 1. With a selection, the cursor position is its start.
TEST_F(AccessibilityTest, text_field_info_counts_utf16_units_before_the_caret) {
  start();
  const CaretCase cases[] = {
      {"entry", "plain text", 5, 5, 5, 0},
      {"entry", "héllo wörld", 1, 4, 1, 3},
      {"entry", "😀 smile", 2, 2, 3, 0},
      {"view", "a😀b\n𝄞c", 1, 5, 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget + ": " + c.text);
    prepare(c.widget, c.text, c.start, c.end);
    auto info = accessibility_->text_field_info();
    EXPECT_EQ(info.text_content, c.text);
    EXPECT_EQ(info.cursor_position, c.cursor16);
    EXPECT_EQ(info.selection_length, c.length16);
  }
}

TEST_F(AccessibilityTest, selected_text_is_the_selection_or_nothing) {
  start();
  // The first line and its break take 11 characters, so the selection from 11 to 18 is the word
  // and its trailing space. An empty selection gives no value at all, not an empty string.
  prepare("view", "first line\nsecond ünicode line", 11, 18);
  EXPECT_EQ(accessibility_->selected_text(), "second ");
  prepare("view", "nothing selected", 3, 3);
  EXPECT_EQ(accessibility_->selected_text(), std::nullopt);
}

TEST_F(AccessibilityTest, a_password_field_is_never_read) {
  start();
  // All 14 characters are selected, so a leak through the selection would show as well as one
  // through the content.
  prepare("password", "hunter2-secret", 0, 14);
  auto info = accessibility_->text_field_info();
  EXPECT_EQ(info.text_content, std::nullopt);
  EXPECT_EQ(info.cursor_position, std::nullopt);
  EXPECT_EQ(info.selection_length, std::nullopt);
  EXPECT_EQ(accessibility_->selected_text(), std::nullopt);
  auto context = accessibility_->screen_context().screen_context.value_or("");
  // The field may be named in the screen context, but what was typed into it must not appear
  // there.
  EXPECT_NE(context.find("Password"), std::string::npos) << context;
  EXPECT_EQ(context.find("hunter2"), std::string::npos) << context;
}

// Mixes accents, a dash, East Asian text, quotes, shell and markup characters and an emoji, so any
// escaping or byte counting on the way would change it. It is 49 characters long, which the caret
// numbers below build on.
const std::string kPhrase = "Grüße — naïve café, 東京 \"quoted\" $HOME & <tag> 🎉 1";

// The positions start, end and caret count characters. Equal start and end mean a plain caret;
// otherwise the range is replaced.
struct InsertCase {
  std::string widget;
  std::string before;
  int start, end;
  std::string text;
  std::string after;
  int caret;
};

// The caret must end up just behind the new text. Replacing characters 6 to 11 with seven new ones
// puts it at 6 + 7 = 13, and the phrase placed at 4 leaves it at 4 + 49 = 53.
TEST_F(AccessibilityTest, inserts_at_the_caret_and_replaces_the_selection) {
  start();
  const InsertCase cases[] = {
      {"entry", "hello world", 5, 5, ", dear", "hello, dear world", 11},
      {"entry", "hello world", 6, 11, "wörld 😀", "hello wörld 😀", 13},
      {"view", "line one\nline two", 9, 13, "row", "line one\nrow two", 12},
      {"entry", "", 0, 0, "two words  ", "two words  ", 11},
      // GTK counts characters: the caret follows the emoji by one, and the
      // next dictation comes after the trailing space.
      {"view", "", 0, 0, kPhrase + " ", kPhrase + " ", 50},
      {"view", kPhrase, 49, 49, " 2", kPhrase + " 2", 51},
      {"entry", "old [x] tail", 4, 7, kPhrase, "old " + kPhrase + " tail", 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.widget + ": " + c.text);
    prepare(c.widget, c.before, c.start, c.end);
    auto inserted = accessibility_->insert_text_at_cursor(c.text);
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(app_->text_of(c.widget), c.after);
    // Both ends are equal because the insertion leaves a caret and no selection.
    EXPECT_EQ(app_->command("sel " + c.widget),
              "sel " + std::to_string(c.caret) + " " + std::to_string(c.caret));
  }
}

// The field found ahead (or written last) is only where the text goes while
// it still has the focus.
TEST_F(AccessibilityTest, insertion_follows_the_focus_that_moved_after_it_was_found_ahead) {
  start();
  prepare("entry", "first", 5, 5);
  // The entry is remembered here, and the focus then moves to the view. Writing to the remembered
  // field would put the text where the user no longer is.
  accessibility_->find_focus_ahead();
  prepare("view", "second", 6, 6);
  auto moved = accessibility_->insert_text_at_cursor(" text");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(app_->text_of("view"), "second text");
  EXPECT_EQ(app_->text_of("entry"), "first");

  // Now the view is the field written last, and the focus goes back to the entry, so the memory is
  // tested in the other direction.
  prepare("entry", "first", 5, 5);
  auto back = accessibility_->insert_text_at_cursor(" again");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(app_->text_of("entry"), "first again");
  EXPECT_EQ(app_->text_of("view"), "second text");

  // A focused field that cannot be written is an error. The text must not go to the last field
  // that worked.
  app_->focus("readonly");
  auto refused = accessibility_->insert_text_at_cursor("nope");
  ASSERT_FALSE(refused);
  EXPECT_EQ(app_->text_of("entry"), "first again");
}

TEST_F(AccessibilityTest, insertion_refuses_fields_it_cannot_write) {
  start({"--web"});
  app_->focus("readonly");
  auto refused = accessibility_->insert_text_at_cursor("nope");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "AXSelectedText is not settable on focused element");
  EXPECT_EQ(app_->text_of("readonly"), "Fixed value");

  // This field takes the request yet keeps its value, which has to be reported as a failure so
  // that the caller does not believe the text arrived.
  app_->focus("frozen");
  auto unchanged = accessibility_->insert_text_at_cursor("nope");
  ASSERT_FALSE(unchanged);
  EXPECT_EQ(unchanged.error(), "AXSelectedText accepted but field value unchanged");
  // Focusing the entry selected its text, which is still there.
  EXPECT_EQ(app_->text_of("frozen"), "Frozen value");

  app_->focus("terminal");
  ASSERT_FALSE(accessibility_->insert_text_at_cursor("nope"));
  EXPECT_TRUE(accessibility_->focus_is_terminal());

  app_->focus("web");
  // Polls until the field in the page can be read, so that the refusal below is about its place in
  // a web page and not about a field not yet found.
  ASSERT_TRUE(testing::eventually(
      [&] { return accessibility_->text_field_info().text_content.has_value(); }));
  auto in_page = accessibility_->insert_text_at_cursor("nope");
  ASSERT_FALSE(in_page);
  EXPECT_EQ(in_page.error(), "focused element is inside AXWebArea");
  // The field is readable and still empty: text inside a page can be read although this way of
  // inserting refuses it.
  EXPECT_EQ(accessibility_->text_field_info().text_content, "");
  EXPECT_FALSE(accessibility_->focus_is_terminal());
}

TEST_F(AccessibilityTest, screen_context_gathers_the_window_once_per_text) {
  start({"--title", "Quarterly notes"});
  prepare("entry", "draft", 0, 0);
  auto context = accessibility_->screen_context().screen_context;
  ASSERT_TRUE(context);
  // Counts occurrences in the context. Moving on by one character after each hit also counts
  // overlapping ones.
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (size_t at = context->find(part); at != std::string::npos; at = context->find(part, at + 1))
      ++n;
    return n;
  };
  // A search limited to position 0 tests for a prefix: the focused field and its placeholder come
  // first, and the window title closes the text.
  EXPECT_EQ(context->rfind("Note field\n[placeholder: Write a note]\n", 0), 0u) << *context;
  EXPECT_EQ(count("Duplicate label"), 1u) << *context;
  EXPECT_EQ(count("Project notes"), 1u) << *context;
  EXPECT_TRUE(context->ends_with("\n[Window: Quarterly notes]")) << *context;
  // The text view sits in a scrolled window, which the walk does not enter.
  EXPECT_EQ(count("Body"), 0u) << *context;
}

TEST_F(AccessibilityTest, screen_context_keeps_texts_within_their_lengths) {
  start();
  const std::string long_text(600, 'x');
  // This is 498 + 1 = 499 bytes, the longest title kept, while the 600-byte one is dropped. The
  // final z marks the end, so a shortened copy would not match.
  const std::string at_limit = std::string(498, 'y') + "z";
  app_->command("name readonly " + long_text);
  app_->command("name password " + at_limit);
  app_->command("placeholder entry " + long_text);
  app_->command("title \\t \\t");
  prepare("entry", "", 0, 0);
  auto context = accessibility_->screen_context().screen_context.value_or("");
  // Titles count up to 499 bytes, placeholders at any length; a white-space
  // window title adds no window line.
  EXPECT_NE(context.find("[placeholder: " + long_text + "]"), std::string::npos);
  // The placeholder holds the same 600 letters but is followed by a bracket, so a match with a
  // line break could come from the title alone.
  EXPECT_EQ(context.find(long_text + "\n"), std::string::npos);
  EXPECT_NE(context.find("\n" + at_limit + "\n"), std::string::npos) << context;
  EXPECT_EQ(context.find("[Window:"), std::string::npos) << context;
}

TEST_F(AccessibilityTest, screen_context_of_a_crowded_window_stays_within_its_bounds) {
  start({"--many", "3000"});
  prepare("entry", "", 0, 0);
  auto context = accessibility_->screen_context().screen_context;
  ASSERT_TRUE(context);
  EXPECT_NE(context->find("Item 0 of the long list"), std::string::npos);
  // The walk stops once the parts exceed 12000 bytes; the last part added is
  // at most one element's text.
  EXPECT_LE(context->size(), 12000u + 500u);
  // The lower bound catches a walk that gives up early and would pass the upper limit with next to
  // nothing.
  EXPECT_GT(context->size(), 1000u);
}

TEST_F(AccessibilityTest, a_hung_application_costs_at_most_the_time_budget) {
  start({"--many", "600"});
  prepare("entry", "still here", 0, 0);
  // The suspended application stays on the bus but answers nothing, so each call to it has to run
  // into its time limit.
  app_->suspend();
  auto began = Clock::now();
  auto context = accessibility_->screen_context();
  auto info = accessibility_->text_field_info();
  auto spent = Clock::now() - began;
  // Resumed after the time is taken and before the checks, because the last one reads the field
  // again. That read shows that a timeout does not leave the object unusable.
  app_->resume();
  // About 2 s for the context and 1.5 s for the field, each overrunning by at
  // most one call; without the budget each of the many calls would wait.
  EXPECT_LT(spent, std::chrono::seconds(6));
  EXPECT_EQ(info.text_content, std::nullopt);
  EXPECT_EQ(accessibility_->text_field_info().text_content, "still here");
}

// No-break, ideographic and em spaces are trimmed like plain ones, and text made of nothing else
// becomes empty. The byte \xff is not valid UTF-8; it is kept as it stands, while the space after
// it still goes.
TEST(AccessibilityText, trims_unicode_white_space_only_at_the_ends) {
  const std::pair<std::string, std::string> cases[] = {
      {"  plain  ", "plain"},
      {"\u00a0\u3000inner space\t\n", "inner space"},
      {"\u2003", ""},
      {"x\xff ", "x\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(atspi::trim_unicode(in), out) << in;
}

}  // namespace
}  // namespace lorvo::platform
