// The overlay commands against a stand-in application without windows: the
// phase and its event, the size mode and hover switch stored for the
// follower, the label check, and the levels the recorder hands over.
#include <gtest/gtest.h>

#include "commands/registry.h"
#include "framework/dispatcher.h"
#include "state/overlay_state.h"
#include "support/fake_app.h"

namespace lorvo {
namespace {

using commands::json;
using overlay::OverlayPhase;
using overlay::PillWindowSize;
using state::overlay::OverlayState;
using testing::call_command;

// The test and the application share one OverlayState: the app manages the same shared pointer the
// fixture keeps, so a test can run a command by name and then read the result straight from state.
// The commands are registered and the state managed before each test body runs, which the calls
// depend on.
struct OverlayCommands : ::testing::Test {
  OverlayCommands() {
    commands::register_overlay_commands(table);
    app.state().manage(state);
  }
  commands::CommandTable table;
  testing::FakeApp app;
  std::shared_ptr<OverlayState> state = std::make_shared<OverlayState>();
};

TEST_F(OverlayCommands, set_phase_stores_and_broadcasts_only_known_phases) {
  // Arguments arrive as JSON, so the phase travels as lower-case text, is stored as an enum value
  // and goes out again as the same text in the event payload.
  auto loading = call_command(table, app, "set_phase", {{"phase", "loading"}});
  ASSERT_TRUE(loading) << loading.error();
  EXPECT_EQ(state->phase(), OverlayPhase::kLoading);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "");
  EXPECT_EQ(events[0].event, "overlay_phase");
  EXPECT_EQ(events[0].payload.dump(), R"({"phase":"loading"})");

  // The name differs from a phase in its capital letter alone, which shows the match is
  // case-sensitive. A refusal must come before both the store and the event: the phase stays
  // loading and the event count stays at one.
  auto wrong = call_command(table, app, "set_phase", {{"phase", "Recording"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid phase: Recording");
  EXPECT_EQ(state->phase(), OverlayPhase::kLoading);
  EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(OverlayCommands, size_mode_and_hover_switch_reach_the_state) {
  ASSERT_TRUE(call_command(table, app, "set_pill_window_size", {{"size", "assistant_expanded"}}));
  EXPECT_EQ(state->pill_window_size(), PillWindowSize::kAssistantExpanded);
  // The refusal quotes the rejected name and lists the accepted ones. The size was set to the
  // expanded value first, so a refused command that fell back to a default would show in the check
  // below.
  auto unknown = call_command(table, app, "set_pill_window_size", {{"size", "huge"}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown variant `huge`, expected one of `dictation`, "
                                 "`assistant_compact`, `assistant_expanded`, `assistant_typing`"),
            std::string::npos)
      << unknown.error();
  EXPECT_EQ(state->pill_window_size(), PillWindowSize::kAssistantExpanded);

  ASSERT_TRUE(call_command(table, app, "set_pill_hover_enabled", {{"enabled", true}}));
  EXPECT_TRUE(state->pill_hover_enabled());
  // Text is not converted to a boolean. The switch already holds true, so the returned failure is
  // what tells a refusal from a lenient reading of "yes".
  EXPECT_FALSE(call_command(table, app, "set_pill_hover_enabled", {{"enabled", "yes"}}));
  EXPECT_TRUE(state->pill_hover_enabled());
}

TEST_F(OverlayCommands, window_commands_check_the_label_and_skip_missing_overlays) {
  // Two cases that look alike are told apart here. A label that names no overlay is an error,
  // while a proper overlay label whose window does not exist succeeds without doing anything, so
  // callers need not wait for the window.
  auto main = call_command(table, app, "set_overlay_window_visible",
                           {{"label", "main"}, {"visible", true}});
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error(), "not an overlay window: main");
  EXPECT_TRUE(call_command(table, app, "set_overlay_window_visible",
                           {{"label", "pill-overlay"}, {"visible", true}}));
  EXPECT_TRUE(call_command(table, app, "set_overlay_focusable", {{"focusable", true}}));
  EXPECT_TRUE(
      call_command(table, app, "set_toast_overlay_click_through", {{"clickThrough", false}}));
  // A missing argument still fails, even though a missing window does not.
  EXPECT_FALSE(call_command(table, app, "set_toast_overlay_click_through", json::object()));
}

TEST_F(OverlayCommands, level_bars_take_a_whole_placement_or_null_and_refuse_the_rest) {
  // A complete, valid placement that the cases below copy and change. It has no covers, so its
  // success also shows that covers may be left out.
  const json placement = {
      {"x", 68},
      {"y", 56},
      {"width", 120},
      {"height", 32},
      {"clip", {{"x", 69}, {"y", 57}, {"width", 118}, {"height", 30}, {"radius", 15}}},
      {"opacity", 1},
      {"scale", 1},
      {"mode", "recording"},
      {"signalColor", "#ff4d6a"},
      {"processingColor", "#1976d2"}};
  auto placed = call_command(table, app, "set_pill_level_bars", {{"bars", placement}});
  EXPECT_TRUE(placed) << placed.error();
  json covered = placement;
  covered["covers"] =
      json::array({{{"x", 176}, {"y", 48}, {"width", 18}, {"height", 18}, {"radius", 9}}});
  auto with_covers = call_command(table, app, "set_pill_level_bars", {{"bars", covered}});
  EXPECT_TRUE(with_covers) << with_covers.error();
  // An explicit null is a valid value, the one that stands for no bars. Leaving the key out is
  // refused at the end of this test.
  EXPECT_TRUE(call_command(table, app, "set_pill_level_bars", {{"bars", nullptr}}));

  // Each call returns a changed copy, so a row breaks one field and leaves the others valid. The
  // expected text can then come from that field alone.
  auto with = [&](const char* key, json value) {
    json out = placement;
    out[key] = std::move(value);
    return out;
  };
  json no_clip = placement;
  no_clip.erase("clip");
  json bad_clip = placement;
  bad_clip["clip"]["radius"] = -1;
  json bad_cover = placement;
  // This cover lacks a radius. The message names the inner field and not the list, because each
  // box in covers is checked like the clip.
  bad_cover["covers"] = json::array({{{"x", 1}, {"y", 1}, {"width", 2}, {"height", 2}}});
  json many_covers = placement;
  many_covers["covers"] = json::array();
  // Nine boxes are one more than the limit of eight. Each is a copy of the valid clip, so the
  // count is the sole reason to refuse.
  for (int i = 0; i < 9; ++i) many_covers["covers"].push_back(placement["clip"]);
  const struct {
    json bars;
    const char* error;
  } refused[] = {
      {"bars", "level bars: expected an object or null"},
      {no_clip, "level bars: clip must be an object"},
      {bad_clip, "level bars: radius is out of range"},
      {bad_cover, "level bars: radius must be a number"},
      {many_covers, "level bars: covers must be a list of at most 8 boxes"},
      {with("covers", "none"), "level bars: covers must be a list of at most 8 boxes"},
      {with("width", 0), "level bars: width is out of range"},
      {with("x", "68"), "level bars: x must be a number"},
      {with("y", 1e9), "level bars: y is out of range"},
      {with("mode", "paused"), "level bars: mode must be one of still, recording, loading"},
      {with("signalColor", "red"), "level bars: signalColor must be a colour as #rrggbb"},
      {with("processingColor", nullptr), "level bars: processingColor must be a colour as #rrggbb"},
  };
  // Error texts are compared whole, so rewording one of them, or checking the fields so that
  // another message wins, fails its row.
  for (const auto& c : refused) {
    auto result = call_command(table, app, "set_pill_level_bars", {{"bars", c.bars}});
    ASSERT_FALSE(result) << c.bars.dump();
    EXPECT_EQ(result.error(), c.error) << c.bars.dump();
  }
  EXPECT_FALSE(call_command(table, app, "set_pill_level_bars", json::object()));
}

// Storing one level after three must leave one, not overwrite the first and keep the other two.
// The values are sums of powers of two, so comparing floats for equality is exact.
TEST(OverlayState, levels_are_replaced_whole_and_the_rest_starts_idle) {
  OverlayState s;
  EXPECT_TRUE(s.audio_levels().empty());
  EXPECT_EQ(s.phase(), OverlayPhase::kIdle);
  EXPECT_EQ(s.pill_window_size(), PillWindowSize::kDictation);
  EXPECT_FALSE(s.pill_hover_enabled());
  s.set_audio_levels({0.5f, 0.25f, 1.0f});
  s.set_audio_levels({0.125f});
  EXPECT_EQ(s.audio_levels(), (std::vector<float>{0.125f}));
}

// The cursor follower slows down while nothing moves and counts on being
// told of every new value, and of nothing else.
TEST(OverlayState, tells_each_new_phase_size_mode_and_hover_switch_and_no_repeat) {
  OverlayState s;
  int told = 0;
  // The callback carries no value: it says that something changed, and the observer reads the
  // state itself. The counter therefore rises by one for each real change and stays put on each
  // repeat.
  s.observe_changes([&] { ++told; });
  s.set_phase(OverlayPhase::kRecording);
  s.set_phase(OverlayPhase::kRecording);
  EXPECT_EQ(told, 1);
  s.set_pill_window_size(PillWindowSize::kAssistantCompact);
  s.set_pill_window_size(PillWindowSize::kAssistantCompact);
  EXPECT_EQ(told, 2);
  s.set_pill_hover_enabled(true);
  s.set_pill_hover_enabled(true);
  EXPECT_EQ(told, 3);
  s.set_audio_levels({0.5f});
  EXPECT_EQ(told, 3) << "levels are no change of state for the follower";
  // An empty function takes the observer away. The next phase change must still be stored, without
  // calling the empty function, which would throw.
  s.observe_changes({});
  s.set_phase(OverlayPhase::kIdle);
  EXPECT_EQ(told, 3);
  EXPECT_EQ(s.phase(), OverlayPhase::kIdle);
}

}  // namespace
}  // namespace lorvo
