/*
 * Checks which action names may be bound to a hotkey, and how an action and an edge given as two
 * words are turned into a typed value or into an error that names the wrong word.
 */
#include "domain/hotkey_action.h"

#include <gtest/gtest.h>

namespace lorvo::domain::keyboard {
namespace {

TEST(HotkeyAction, accepts_the_bindable_actions_and_nothing_else) {
  struct Case {
    const char* name;
    bool accepted;
  };
  // The language prefix needs a non-empty ending, and a semicolon or a space in that ending is
  // refused. Names must match exactly: a capital letter or a trailing space is enough to fail.
  const Case cases[] = {
      {"dictate", true},
      {"agent-dictate", true},
      {"switch-writing-style", true},
      {"cancel-transcription", true},
      {"open-chat", true},
      {"additional-language:de", true},
      {"additional-language:pt-BR", true},
      {"additional-language:", false},
      {"additional-language:de;rm", false},
      {"additional-language:de press", false},
      {"Dictate", false},
      {"dictate ", false},
      {"", false},
      {"exec", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hotkey_action_name(c.name), c.accepted) << c.name;
}

TEST(HotkeyAction, reads_both_words_and_names_the_wrong_one) {
  auto press = parse_hotkey_action_edge("dictate", "press");
  ASSERT_TRUE(press);
  EXPECT_EQ(press->to_json().dump(), R"({"action":"dictate","edge":"press"})");
  auto release = parse_hotkey_action_edge("open-chat", "release");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->edge, HotkeyEdge::kRelease);

  auto bad_action = parse_hotkey_action_edge("talk", "press");
  ASSERT_FALSE(bad_action);
  EXPECT_NE(bad_action.error().find("unknown action `talk`"), std::string::npos);
  // The edge word is case-sensitive as well, and the message quotes it as it was given.
  auto bad_edge = parse_hotkey_action_edge("dictate", "Press");
  ASSERT_FALSE(bad_edge);
  EXPECT_EQ(bad_edge.error(), "unknown edge `Press`: use press or release");
}

}  // namespace
}  // namespace lorvo::domain::keyboard
