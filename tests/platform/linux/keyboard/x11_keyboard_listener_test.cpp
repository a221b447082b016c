/*
 * Plays real key presses on the test display and compares two views of them: the lines the
 * listener loop writes on the wire, and the key events that a focused probe window receives. A
 * test first sends the hotkey list as JSON, then types steps through a Desk, which taps F12 after
 * them. Both views are read up to that marker, so they cover the same stretch of typing. A key
 * missing from the window but present on the wire was swallowed. Held keys, lock states and grabs
 * live in the X server, so each sequence has to undo what it presses.
 */
#include "platform/linux/x11_keyboard_listener.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/linux/keyboard/listener_loop_fixture.h"
#include "platform/linux/keyboard/x_desk.h"

using namespace lorvo::testing::keyboard;

namespace {

constexpr const char* kCombos =
    R"([["ControlLeft","Space"],["MetaLeft","KeyK"],["MetaLeft"],["Function"]])";

// "+Name -Name" words of the wire lines (marker excluded).
std::string wire_words(const std::vector<std::string>& lines) {
  // A press and a release of KeyA give "+KeyA -KeyA", the same form as the typed steps, so the two
  // strings compare directly. No lines give an empty string.
  std::string out;
  for (const auto& line : lines) {
    auto event = nlohmann::json::parse(line);
    out += (out.empty() ? "" : " ") + std::string(event["kind"] == "Press" ? "+" : "-") +
           event["key_label"].get<std::string>();
  }
  return out;
}

// The members are built in this order: the probe has the focus before the listener starts, and
// names needs the probe's display. They are destroyed in reverse, the listener first.
struct Desk {
  KeyProbe probe;
  Typist typist;
  ListenerLoopRun listener;
  std::map<unsigned, std::string> names = test_key_names(probe.display());

  // Types the steps, then taps the marker; answers what the wire and the
  // focused window saw before the marker.
  std::pair<std::string, std::string> type(const std::string& steps) {
    typist.type(steps);
    typist.tap("F12");
    auto wire = wire_words(listener.lines_until(R"("key_label":"F12")"));
    // The first wait ended at the marker's press. This one reads past its release too, so the next
    // call does not start with that line.
    listener.lines_until(R"("kind":"Release","key_label":"F12")");
    return {wire, probe.keys_until_release_of("F12", names)};
  }
};

}  // namespace

TEST(X11KeyboardListener, swallows_hotkeys_from_the_focused_window_row_by_row) {
  Desk desk;
  // Rows that expect a swallowed key mean nothing unless at least one grab was made.
  EXPECT_GT(desk.listener.send_combos(kCombos), 0u);
  struct Row {
    const char* name;
    const char* steps;
    const char* focused_window_sees;
  } rows[] = {
      {"the completing key, a key pressed while held, and their releases are swallowed",
       "+ControlLeft +Space +KeyA -Space -KeyA -ControlLeft", "+ControlLeft -ControlLeft"},
      {"a modifier-only combination passes, then its full combination is swallowed",
       "+MetaLeft +KeyK -KeyK -MetaLeft", "+MetaLeft -MetaLeft"},
      {"a key that completes nothing passes", "+MetaLeft +KeyJ -KeyJ -MetaLeft",
       "+MetaLeft +KeyJ -KeyJ -MetaLeft"},
      {"three keys match no combination",
       "+ShiftLeft +ControlLeft +Space -Space -ControlLeft -ShiftLeft",
       "+ShiftLeft +ControlLeft +Space -Space -ControlLeft -ShiftLeft"},
      {"the other Control key is a different combination: the grabbed press is replayed",
       "+ControlRight +Space -Space -ControlRight", "+ControlRight +Space -Space -ControlRight"},
      {"Num Lock on does not defeat the grab",
       "+NumLock -NumLock +ControlLeft +Space -Space -ControlLeft +NumLock -NumLock",
       "+NumLock -NumLock +ControlLeft -ControlLeft +NumLock -NumLock"},
      // While the hook holds the keyboard X cannot hand a passing release on:
      // the window gets the Control release made again once the grab ends.
      {"a modifier released before the hotkey's key is released again for the window",
       "+ControlLeft +Space -ControlLeft -Space", "+ControlLeft -ControlLeft"},
      {"a swallowed key's release is swallowed after the grabbed key is up",
       "+ControlLeft +Space +KeyB -Space -ControlLeft -KeyB", "+ControlLeft -ControlLeft"},
      {"plain typing is untouched", "+KeyA -KeyA +Space -Space", "+KeyA -KeyA +Space -Space"},
  };
  // The rows share one Desk and one keyboard state. Each releases what it presses, and the Num
  // Lock row taps that key twice to restore it; a key left down would join the next row's
  // combination.
  for (const auto& row : rows) {
    auto [wire, focused] = desk.type(row.steps);
    EXPECT_EQ(wire, row.steps) << row.name << ": every key is reported";
    EXPECT_EQ(focused, row.focused_window_sees) << row.name;
  }
}

TEST(X11KeyboardListener, reports_exact_wire_lines_for_named_and_unnamed_keys) {
  Desk desk;
  desk.listener.send_combos("[]");
  // The keycode of Shift depends on the server's keymap and is looked up. Unknown(147) carries its
  // code in the name, so its lines can be literals.
  unsigned shift = keycode_of(desk.probe.display(), "ShiftLeft");
  desk.typist.type("+ShiftLeft -ShiftLeft +Unknown(147) -Unknown(147)");
  desk.typist.tap("F12");
  auto lines = desk.listener.lines_until(R"("key_label":"F12")");
  std::vector<std::string> expected = {
      fmt::format(R"({{"kind":"Press","key_label":"ShiftLeft","raw_code":null,"scan_code":{}}})",
                  shift),
      fmt::format(R"({{"kind":"Release","key_label":"ShiftLeft","raw_code":null,"scan_code":{}}})",
                  shift),
      R"j({"kind":"Press","key_label":"Unknown(147)","raw_code":147,"scan_code":147})j",
      R"j({"kind":"Release","key_label":"Unknown(147)","raw_code":147,"scan_code":147})j",
  };
  EXPECT_EQ(lines, expected);
}

TEST(X11KeyboardListener, each_combinations_line_replaces_the_list_and_bad_lines_keep_it) {
  Desk desk;
  EXPECT_EQ(desk.listener.send_combos(R"([["ControlLeft","Space"]])"), 4u)
      << "one key, four lock variants";
  // These are three lines: only blanks, no JSON at all, and JSON with a number where a key name
  // belongs.
  desk.listener.send_raw("   \nnot json\n[[1]]\n");
  EXPECT_EQ(desk.type("+ControlLeft +Space -Space -ControlLeft").second,
            "+ControlLeft -ControlLeft")
      << "blank and malformed lines keep the old list";
  EXPECT_EQ(desk.listener.applied_count(), 1u);

  // An empty list is valid, unlike the lines above, and takes the earlier grab away.
  EXPECT_EQ(desk.listener.send_combos("[]"), 0u);
  EXPECT_EQ(desk.type("+ControlLeft +Space -Space -ControlLeft").second,
            "+ControlLeft +Space -Space -ControlLeft");

  // The four grabs all come from KEYB; the other two combinations add none.
  EXPECT_EQ(desk.listener.send_combos(R"([["Function","KeyA"],["ControlLeft"],["KEYB"]])"), 4u)
      << "a combination with Fn can never be completed on X and a modifier-only one is never "
         "grabbed";
  EXPECT_EQ(desk.type("+KeyB -KeyB +KeyA -KeyA").second, "+KeyA -KeyA")
      << "names compare ignoring case";
}

TEST(X11KeyboardListener, a_hotkey_another_client_holds_is_heard_but_not_swallowed) {
  Typist other;
  Display* display = other.display();
  unsigned space = keycode_of(display, "Space");
  // A key grab matches the modifier state exactly, so Control with Space needs one grab for each
  // state of Caps Lock and Num Lock.
  for (unsigned variant :
       {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    XGrabKey(display, space, ControlMask | variant, DefaultRootWindow(display), False,
             GrabModeAsync, GrabModeAsync);
  }
  // The server must hold these grabs before the listener asks for the same ones, or the listener
  // could get them first.
  XSync(display, False);
  {
    Desk desk;
    EXPECT_EQ(desk.listener.send_combos(R"([["ControlLeft","Space"]])"), 0u);
    EXPECT_EQ(desk.type("+ControlLeft +Space -Space -ControlLeft").first,
              "+ControlLeft +Space -Space -ControlLeft");
  }
  XUngrabKey(display, space, AnyModifier, DefaultRootWindow(display));
  XSync(display, False);
}

TEST(X11KeyboardListener, ends_normally_when_the_application_closes_the_connection) {
  // The application closes the connection when it stops the listener and
  // when it quits: the listener's work is done, nothing failed.
  ListenerLoopRun listener;
  listener.send_combos("[]");
  listener.close_application_end();
  auto result = listener.wait_end();
  ASSERT_TRUE(result) << "the loop kept running";
  EXPECT_EQ(*result, "");
}
