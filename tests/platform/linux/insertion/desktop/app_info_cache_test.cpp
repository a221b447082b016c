// The frontmost application's remembered answers: which window they belong
// to, which are kept, how many, and the icons per application.
#include <gtest/gtest.h>

#include "platform/linux/ewmh_app_info_cache.h"

namespace lorvo::platform {
namespace {

// Builds the same identity on every call, apart from the window number, so two separate calls can
// stand for one unchanged window.
FrontWindow editor(unsigned long window = 0x400001) {
  return {window, 4242u, std::string("org.example.Editor"), "editor", "Editor"};
}

// Every text field is derived from the name, so checking app_name is enough to tell which answer
// came back.
domain::CurrentAppInfoResponse answer(const std::string& name) {
  return {"org.example." + name, name, "icon of " + name, false};
}

TEST(AppInfoCache, answers_only_the_window_it_was_told_about) {
  AppInfoCache cache;
  // The last argument comes back as icon_drawn on the remembered entry.
  cache.remember(editor(), answer("Editor"), true);
  ASSERT_TRUE(cache.answer_for(editor()));
  EXPECT_EQ(cache.answer_for(editor())->answer.app_name, "Editor");

  struct Case {
    const char* change;
    FrontWindow window;
  };
  // Each row edits exactly one field of the remembered window, so a hit would point to the field
  // that is not being compared. This matters where a window number is the same but its owner or
  // identity has changed.
  auto changed = [](auto edit) {
    FrontWindow w = editor();
    edit(w);
    return w;
  };
  const Case cases[] = {
      {"another window", changed([](FrontWindow& w) { w.window = 0x400002; })},
      {"another process", changed([](FrontWindow& w) { w.pid = 4243u; })},
      {"no process", changed([](FrontWindow& w) { w.pid.reset(); })},
      {"another application id", changed([](FrontWindow& w) { w.gtk_application_id = "org.example.Other"; })},
      {"no application id", changed([](FrontWindow& w) { w.gtk_application_id.reset(); })},
      {"another instance", changed([](FrontWindow& w) { w.wm_instance = "editor2"; })},
      {"another class", changed([](FrontWindow& w) { w.wm_class = "Editor2"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    EXPECT_FALSE(cache.answer_for(c.window));
  }
}

TEST(AppInfoCache, a_new_answer_for_a_window_replaces_the_old_one) {
  AppInfoCache cache;
  cache.remember(editor(), answer("Editor"), true);
  // The window's identity is unchanged, so this overwrites the entry, including its icon_drawn
  // flag, and does not add a second one.
  cache.remember(editor(), answer("Renamed"), false);
  auto known = cache.answer_for(editor());
  ASSERT_TRUE(known);
  EXPECT_EQ(known->answer.app_name, "Renamed");
  // Drawn with the gradient: the lookup reads the window's icon again.
  EXPECT_FALSE(known->icon_drawn);
  cache.remember(editor(), answer("Renamed"), true);
  EXPECT_TRUE(cache.answer_for(editor())->icon_drawn);
}

TEST(AppInfoCache, forgets_the_window_longest_out_of_front) {
  AppInfoCache cache;
  // Fills the cache exactly to its limit, with window 1 the oldest, so the next new window must
  // push one out.
  for (unsigned long w = 1; w <= AppInfoCache::kWindows; ++w) cache.remember(editor(w), answer("Editor"), true);
  // Window 1 comes back to the front, so window 2 is now the oldest.
  ASSERT_TRUE(cache.answer_for(editor(1)));
  // A lookup counts as use: the assertion above moved window 1 ahead, so this insertion drops
  // window 2. Without that refresh window 1 would be lost instead.
  cache.remember(editor(1000), answer("Editor"), true);
  EXPECT_TRUE(cache.answer_for(editor(1)));
  EXPECT_FALSE(cache.answer_for(editor(2)));
  EXPECT_TRUE(cache.answer_for(editor(3)));
  EXPECT_TRUE(cache.answer_for(editor(1000)));
}

TEST(AppInfoCache, keeps_one_icon_per_application) {
  AppInfoCache cache;
  EXPECT_FALSE(cache.icon_of("org.example.Editor"));
  cache.remember_icon("org.example.Editor", "first");
  cache.remember_icon("org.example.Viewer", "viewer");
  // Storing an icon for a known application replaces the earlier one and leaves the others alone.
  cache.remember_icon("org.example.Editor", "second");
  EXPECT_EQ(cache.icon_of("org.example.Editor"), "second");
  EXPECT_EQ(cache.icon_of("org.example.Viewer"), "viewer");
  // With the two icons above, this offers kIcons + 2 distinct applications, so at least two must
  // be dropped.
  for (size_t i = 0; i < AppInfoCache::kIcons; ++i) cache.remember_icon("app" + std::to_string(i), "x");
  // Bounded: the table never holds more than its size.
  size_t known = 0;
  // has_value adds 1 for each icon still held. Which icons survive is left open; only the total is
  // bounded, and at least one of the new ones must remain.
  for (size_t i = 0; i < AppInfoCache::kIcons; ++i) known += cache.icon_of("app" + std::to_string(i)).has_value();
  EXPECT_GT(known, 0u);
  EXPECT_LE(known + cache.icon_of("org.example.Editor").has_value() + cache.icon_of("org.example.Viewer").has_value(),
            AppInfoCache::kIcons);
}

}  // namespace
}  // namespace lorvo::platform
