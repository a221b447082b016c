// Qt 5 fields (QLineEdit, QTextEdit) over the real AT-SPI bus. Qt reads an
// inserted text's length and counts every offset in UTF-16 code units, where
// GTK reads bytes and counts characters: a text with accents and an emoji
// must land exactly, with the caret after it, so the next dictation follows
// it; and a field that keeps only part of the text gets its own text and
// selection back, for the paste that follows.
#include <gtest/gtest.h>

#include "platform/accessibility.h"
#include "platform/linux/atspi_text.h"
#include "platform/linux/insertion/support/target_app.h"

namespace lorvo::platform {
namespace {

using testing::eventually;
using testing::TargetApp;

const std::string kPhrase = "Grüße — naïve café, 東京 \"quoted\" $HOME & <tag> 🎉 1";
const std::string kSecondPhrase = "Grüße — naïve café, 東京 \"quoted\" $HOME & <tag> 🎉 2";

std::string caret_at(size_t units) {
  return "sel " + std::to_string(units) + " " + std::to_string(units);
}

class QtFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<TargetApp>(TargetApp::qt_target(), std::vector<std::string>{});
    ASSERT_TRUE(app_->wait_ready()) << "the Qt window never became active";
  }

  // Puts `text` in `widget`, focuses it, selects [start, end) (UTF-16
  // units) and waits until the accessibility bus reports the field.
  void prepare(const std::string& widget, const std::string& text, int start, int end) {
    ASSERT_EQ(app_->command("set " + widget + " " + TargetApp::escape(text)), "ok");
    ASSERT_EQ(app_->command("focus " + widget), "ok");
    ASSERT_EQ(
        app_->command("select " + widget + " " + std::to_string(start) + " " + std::to_string(end)),
        "ok");
    ASSERT_TRUE(eventually([&] { return accessibility_->text_field_info().text_content == text; }))
        << widget << " never had the focus with its text";
  }

  std::shared_ptr<Accessibility> accessibility_ = create_accessibility();
  std::unique_ptr<TargetApp> app_;
};

TEST_F(QtFieldsTest, a_phrase_lands_exactly_twice_in_a_row_with_the_caret_after_it) {
  for (std::string widget : {"line", "edit"}) {
    SCOPED_TRACE(widget);
    prepare(widget, "", 0, 0);
    auto first = accessibility_->insert_text_at_cursor(kPhrase + " ");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(app_->text_of(widget), kPhrase + " ");
    EXPECT_EQ(app_->command("sel " + widget), caret_at(atspi::utf16_length(kPhrase + " ")));

    auto second = accessibility_->insert_text_at_cursor(kSecondPhrase + " ");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(app_->text_of(widget), kPhrase + " " + kSecondPhrase + " ");
    EXPECT_EQ(app_->command("sel " + widget),
              caret_at(atspi::utf16_length(kPhrase + " " + kSecondPhrase + " ")));
  }
}

TEST_F(QtFieldsTest, a_phrase_replaces_the_selection_exactly) {
  for (std::string widget : {"line", "edit"}) {
    SCOPED_TRACE(widget);
    // "🎉 [old] tail": the selection starts after an emoji, three units in.
    prepare(widget, "🎉 old tail", 3, 6);
    auto inserted = accessibility_->insert_text_at_cursor(kPhrase);
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(app_->text_of(widget), "🎉 " + kPhrase + " tail");
    EXPECT_EQ(app_->command("sel " + widget), caret_at(3 + atspi::utf16_length(kPhrase)));
  }
}

TEST_F(QtFieldsTest, a_field_that_keeps_part_of_the_text_gets_its_text_and_selection_back) {
  // The field holds at most 12 characters: "abcdef" with "def" selected
  // takes six more and drops the rest.
  prepare("short", "abcdef", 3, 6);
  auto refused = accessibility_->insert_text_at_cursor("0123456789");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "inserted text did not land exactly in the focused field");
  EXPECT_EQ(app_->text_of("short"), "abcdef");
  EXPECT_EQ(app_->command("sel short"), "sel 3 6");
}

TEST_F(QtFieldsTest, text_field_info_reports_qt_offsets_as_they_are) {
  prepare("line", "😀 smile 🎉", 3, 8);
  auto info = accessibility_->text_field_info();
  EXPECT_EQ(info.text_content, "😀 smile 🎉");
  EXPECT_EQ(info.cursor_position, 3u);
  EXPECT_EQ(info.selection_length, 5u);
  EXPECT_EQ(accessibility_->selected_text(), "smile");
}

}  // namespace
}  // namespace lorvo::platform
