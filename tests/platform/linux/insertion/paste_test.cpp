// Pasting into the target application: through AT-SPI where the field
// allows it, otherwise through the GTK clipboard and an XTest keystroke,
// with the user's clipboard (owned by the target application, read back by
// it as a second clipboard client) restored afterwards byte for byte, or,
// when the text did not land, the text left on the clipboard for the user
// and the key that pastes it named. Terminals without accessibility (a real
// xterm) and editors that paste like them (a real Emacs and gvim) are known
// by their window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

#include <glib.h>

#include <future>
#include <mutex>
#include <thread>

#include "platform/insertion.h"
#include "platform/linux/ewmh_icon.h"
#include "platform/linux/insertion/support/editor.h"
#include "platform/linux/insertion/support/gtk_thread.h"
#include "platform/linux/insertion/support/target_app.h"
#include "platform/linux/insertion/support/xterm.h"
#include "utils/logging.h"

namespace lorvo::platform {
namespace {

using testing::Editor;
using testing::eventually;
using testing::GtkThread;
using testing::RealEditor;
using testing::RealXterm;
using testing::TargetApp;

const std::string kPhrase = "Grüße — naïve café, 東京 \"quoted\" $HOME & <tag> 🎉 1";
const std::string kSecondPhrase = "Grüße — naïve café, 東京 \"quoted\" $HOME & <tag> 🎉 2";

std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = encoded;
  g_free(encoded);
  return out;
}

// The log lines of the insertion while the test runs.
class LogLines {
 public:
  LogLines() {
    id_ = logging::add_sink([this](const std::string& line, const logging::Record&) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { logging::remove_sink(id_); }
  bool has(const std::string& part) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  int id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class PasteTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> options = {}) {
    app_ = std::make_unique<TargetApp>(std::move(options));
    ASSERT_TRUE(app_->wait_ready()) << "the target window never became active";
  }

  // Focuses the page's textarea and waits until its document answers.
  void focus_web_textarea() {
    app_->focus("web");
    ASSERT_TRUE(
        eventually([&] { return accessibility_->text_field_info().text_content.has_value(); },
                   std::chrono::seconds(10)));
  }

  std::string web_text() {
    return accessibility_->text_field_info().text_content.value_or("<unreadable>");
  }
  std::string clipboard_seen_by_target() { return app_->command("clip-get"); }
  // The phrase twice, the way a user dictates twice in a row: the second
  // paste is asked for 0.3 s after the first, while the first still runs.
  void paste_two_dictations() {
    auto first = std::async(std::launch::async, [&] {
      return inserter_.paste_text_into_focused_field(kPhrase + " ", std::nullopt);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto second = inserter_.paste_text_into_focused_field(kSecondPhrase + " ", std::nullopt);
    auto first_pasted = first.get();
    ASSERT_TRUE(first_pasted) << first_pasted.error();
    ASSERT_TRUE(second) << second.error();
  }
  std::string not_taken(const char* combo) {
    auto parsed = parse_paste_keybind(combo);
    return parsed ? not_taken_error(*parsed) : parsed.error();
  }

  std::shared_ptr<Accessibility> accessibility_ = create_accessibility();
  TextInserter inserter_{accessibility_, create_clipboard(GtkThread::shared()),
                         create_key_synthesizer()};
  std::unique_ptr<TargetApp> app_;
};

TEST_F(PasteTest, pastes_into_a_web_textarea_and_restores_the_users_clipboard) {
  start({"--web"});
  ASSERT_EQ(app_->command("clip-set-text the user's text"), "ok");
  focus_web_textarea();

  auto pasted = inserter_.paste_text_into_focused_field("two words  ", std::nullopt);
  ASSERT_TRUE(pasted) << pasted.error();

  // The trailing spaces were typed after the pasted body.
  EXPECT_TRUE(eventually([&] { return web_text() == "two words  "; })) << web_text();
  EXPECT_EQ(clipboard_seen_by_target(), "clip text the user's text");
}

TEST_F(PasteTest, held_modifiers_do_not_change_the_paste_keystroke) {
  start({"--web"});
  ASSERT_EQ(app_->command("clip-set-text kept"), "ok");
  focus_web_textarea();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  KeyCode alt = XKeysymToKeycode(display, XStringToKeysym("Alt_L"));
  XTestFakeKeyEvent(display, alt, True, CurrentTime);
  XSync(display, False);

  auto pasted = inserter_.paste_text_into_focused_field("with alt held", std::nullopt);

  XTestFakeKeyEvent(display, alt, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(eventually([&] { return web_text() == "with alt held"; })) << web_text();
  EXPECT_EQ(clipboard_seen_by_target(), "clip text kept");
}

TEST_F(PasteTest, terminals_paste_with_ctrl_shift_v_unless_told_otherwise) {
  start();
  ASSERT_EQ(app_->command("clip-set-text user clip"), "ok");
  app_->focus("terminal");

  ASSERT_TRUE(inserter_.paste_text_into_focused_field("ls -la", std::nullopt));
  EXPECT_TRUE(eventually([&] { return app_->text_of("terminal") == "ls -la"; }))
      << app_->text_of("terminal");
  EXPECT_EQ(clipboard_seen_by_target(), "clip text user clip");

  // Told to use Ctrl+V, the terminal takes it as a control character and
  // never reads the clipboard: the paste fails and the text stays on the
  // clipboard for the user to paste by hand.
  auto refused = inserter_.paste_text_into_focused_field(" && pwd", std::string("ctrl+v"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), not_taken("ctrl+shift+v"));
  EXPECT_EQ(app_->text_of("terminal"), "ls -la^V");
  EXPECT_EQ(clipboard_seen_by_target(), "clip text  && pwd");

  ASSERT_TRUE(inserter_.paste_text_into_focused_field(" && pwd", std::string("Ctrl+Shift+V")));
  EXPECT_TRUE(eventually([&] { return app_->text_of("terminal") == "ls -la^V && pwd"; }));
}

TEST_F(PasteTest, a_slow_target_still_pastes_the_dictated_text) {
  // The terminal reads the clipboard a second after the keystroke: the
  // user's content must not be back on the clipboard before it has.
  start({"--paste-delay", "1200"});
  ASSERT_EQ(app_->command("clip-set-text old content"), "ok");
  app_->focus("terminal");
  ASSERT_TRUE(inserter_.paste_text_into_focused_field("dictated", std::nullopt));
  EXPECT_TRUE(eventually([&] { return app_->text_of("terminal") == "dictated"; }))
      << app_->text_of("terminal");
  EXPECT_EQ(clipboard_seen_by_target(), "clip text old content");
}

TEST_F(PasteTest, two_pastes_100_ms_apart_keep_the_users_clipboard) {
  start();
  ASSERT_EQ(app_->command("clip-set-text original"), "ok");
  app_->focus("terminal");

  auto first = std::async(std::launch::async,
                          [&] { return inserter_.paste_text_into_focused_field("one", {}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto second = std::async(std::launch::async,
                           [&] { return inserter_.paste_text_into_focused_field("two", {}); });
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());

  EXPECT_TRUE(eventually([&] { return app_->text_of("terminal") == "onetwo"; }))
      << app_->text_of("terminal");
  EXPECT_EQ(clipboard_seen_by_target(), "clip text original");
}

TEST_F(PasteTest, an_image_on_the_clipboard_comes_back) {
  start();
  ASSERT_EQ(app_->command("clip-set-image 4 3 200 10 20 255"), "ok");
  app_->focus("terminal");
  ASSERT_TRUE(inserter_.paste_text_into_focused_field("after the image", std::nullopt));
  EXPECT_TRUE(eventually([&] { return app_->text_of("terminal") == "after the image"; }));
  EXPECT_EQ(clipboard_seen_by_target(), "clip image 4 3 200 10 20 255");
}

TEST_F(PasteTest, a_read_only_field_refuses_and_the_text_stays_on_the_clipboard) {
  start();
  ASSERT_EQ(app_->command("clip-set-text mine"), "ok");
  app_->focus("readonly");
  auto refused = inserter_.paste_text_into_focused_field("nope  ", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), not_taken("ctrl+v"));
  EXPECT_EQ(app_->text_of("readonly"), "Fixed value");
  EXPECT_EQ(clipboard_seen_by_target(), "clip text nope");
}

// xterm has no accessibility tree and binds no key to the clipboard: known
// by its window class, it gets the text through the PRIMARY selection and
// Shift+Insert, and both selections are the user's again afterwards. The
// user's own binding for it still wins.
TEST_F(PasteTest, a_real_xterm_gets_the_text_without_any_binding_and_a_binding_still_wins) {
  start();
  ASSERT_EQ(app_->command("clip-set-text user clip"), "ok");
  RealXterm xterm(std::filesystem::path(::testing::TempDir()) / "xterm-received");
  ASSERT_TRUE(xterm.wait_active()) << "xterm never became the active window";
  LogLines log;

  auto pasted = inserter_.paste_text_into_focused_field("echo 'quoted' && ls  ", std::nullopt);
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_TRUE(eventually([&] { return xterm.received() == "echo 'quoted' && ls  "; }))
      << xterm.received();
  EXPECT_EQ(clipboard_seen_by_target(), "clip text user clip");
  EXPECT_TRUE(log.has("Paste key Shift+Insert sent: the paste table knows the window class XTerm"));

  // The binding is sent; the error names the key that pastes in xterm.
  auto refused = inserter_.paste_text_into_focused_field("by hand", std::string("ctrl+v"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), not_taken("shift+Insert"));
  EXPECT_TRUE(log.has("Paste key Ctrl+V sent: the user's key binding for the application"));
  EXPECT_TRUE(eventually([&] { return xterm.received() == "echo 'quoted' && ls  \x16"; }))
      << xterm.received();
  EXPECT_EQ(clipboard_seen_by_target(), "clip text by hand");
}

// Emacs and gvim draw their own text and take Ctrl+V for a command of their
// own: known by their windows, they get Shift+Insert with the text on both
// selections (Emacs pastes CLIPBOARD, gvim PRIMARY), twice in a row, and both
// selections are the user's again afterwards.
TEST_F(PasteTest, emacs_and_gvim_take_two_dictations_and_both_selections_come_back) {
  start();
  for (Editor which : {Editor::kEmacs, Editor::kGvim}) {
    ASSERT_EQ(app_->command("clip-set-text user clip"), "ok");
    ASSERT_EQ(app_->command("primary-own UTF8_STRING:" + base64("user primary")), "ok");
    std::string primary = app_->command("primary-dump");
    RealEditor editor(which, std::filesystem::path(::testing::TempDir()) / "editor");
    SCOPED_TRACE(editor.name());
    ASSERT_TRUE(editor.wait_active()) << "the editor never became the active window";

    paste_two_dictations();
    EXPECT_TRUE(eventually([&] { return editor.buffer() == kPhrase + " " + kSecondPhrase + " "; }))
        << editor.buffer();
    EXPECT_EQ(clipboard_seen_by_target(), "clip text user clip");
    EXPECT_EQ(app_->command("primary-dump"), primary);
  }
}

// The user's clipboard comes back as its owner offered it: every target,
// byte for byte, and no other.
TEST_F(PasteTest, rich_clipboards_come_back_byte_for_byte) {
  start();
  auto png = icon::encode_png(3, 2, std::vector<uint8_t>(3 * 2 * 4, 0x7f));
  ASSERT_TRUE(png);
  const std::pair<const char*, std::string> cases[] = {
      {"rich text", "text/html:" + base64("<meta charset='utf-8'><b>Grüße</b> <i>🎉</i>") +
                        " text/plain:" + base64("Grüße 🎉")},
      {"an image alone", "image/png:" + base64(std::string(png->begin(), png->end()))},
      {"copied files", "text/uri-list:" + base64("file:///tmp/a%20b.txt\r\nfile:///tmp/c.png\r\n") +
                           " x-special/gnome-copied-files:" +
                           base64("copy\nfile:///tmp/a%20b.txt\nfile:///tmp/c.png")},
  };
  app_->focus("terminal");
  std::string expected_text;
  for (const auto& [what, targets] : cases) {
    SCOPED_TRACE(what);
    ASSERT_EQ(app_->command("clip-own " + targets), "ok");
    std::string before = app_->command("clip-dump");
    ASSERT_EQ(before, "dump " + targets);
    ASSERT_TRUE(inserter_.paste_text_into_focused_field(what, std::nullopt));
    expected_text += what;
    EXPECT_TRUE(eventually([&] { return app_->text_of("terminal") == expected_text; }))
        << app_->text_of("terminal");
    EXPECT_EQ(app_->command("clip-dump"), before);
  }
}

// A browser reads the clipboard, hands the text to its page and drops it
// when the clipboard changed hands meanwhile: the user's clipboard comes back
// only once the field shows the text, for two dictations 0.3 s apart too.
TEST_F(PasteTest, a_browser_that_drops_a_paste_when_the_clipboard_changes_gets_both_texts) {
  start();
  ASSERT_EQ(app_->command("clip-set-text user clip"), "ok");
  ASSERT_EQ(app_->command("focus browser"), "ok");
  ASSERT_TRUE(eventually([&] { return accessibility_->focused_field().has_value(); }));

  paste_two_dictations();
  EXPECT_TRUE(eventually([&] {
    return app_->text_of("browser") == kPhrase + " " + kSecondPhrase + " ";
  })) << app_->text_of("browser");
  EXPECT_EQ(clipboard_seen_by_target(), "clip text user clip");
}

TEST_F(PasteTest, a_browser_that_never_shows_the_text_is_reported_and_the_text_kept) {
  // The page takes longer than the paste waits for it.
  start({"--confirm-delay", "4000"});
  ASSERT_EQ(app_->command("clip-set-text user clip"), "ok");
  ASSERT_EQ(app_->command("focus browser"), "ok");
  ASSERT_TRUE(eventually([&] { return accessibility_->focused_field().has_value(); }));
  auto refused = inserter_.paste_text_into_focused_field("late words", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), not_taken("ctrl+v"));
  EXPECT_EQ(clipboard_seen_by_target(), "clip text late words");
}

TEST_F(PasteTest, accessibility_insertion_leaves_the_clipboard_alone) {
  start();
  ASSERT_EQ(app_->command("clip-set-text untouched"), "ok");
  app_->command("set entry start:");
  app_->focus("entry");
  app_->command("select entry 6 6");
  std::string changes = app_->command("clip-changes");

  ASSERT_TRUE(inserter_.paste_text_into_focused_field(" two words  ", std::nullopt));
  EXPECT_EQ(app_->text_of("entry"), "start: two words  ");
  EXPECT_EQ(app_->command("clip-changes"), changes);
  EXPECT_EQ(clipboard_seen_by_target(), "clip text untouched");
}

TEST_F(PasteTest, blank_text_does_nothing) {
  start();
  app_->command("set entry unchanged");
  app_->focus("entry");
  std::string changes = app_->command("clip-changes");
  for (const char* blank : {"", "   ", " \n\t ", "\u3000"})
    EXPECT_TRUE(inserter_.paste_text_into_focused_field(blank, {}));
  EXPECT_EQ(app_->text_of("entry"), "unchanged");
  EXPECT_EQ(app_->command("clip-changes"), changes);
}

TEST(PasteKeybind, reads_modifiers_and_one_key) {
  struct Case {
    std::string text;
    std::optional<KeyCombo> combo;
  };
  const Case cases[] = {
      {"ctrl+v", KeyCombo{{"Control_L"}, "v"}},
      {"Ctrl+Shift+V", KeyCombo{{"Control_L", "Shift_L"}, "v"}},
      {"shift+Insert", KeyCombo{{"Shift_L"}, "Insert"}},
      {"super + alt + v", KeyCombo{{"Super_L", "Alt_L"}, "v"}},
      {"ctrl+", std::nullopt},
      {"hyper+v", std::nullopt},
      {"ctrl+shift", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_paste_keybind(c.text);
    if (!c.combo) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().rfind("invalid paste keybind \"" + c.text + "\": ", 0), 0u)
          << parsed.error();
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, *c.combo) << c.text;
  }
}

TEST_F(PasteTest, an_invalid_keybind_is_refused_before_anything_happens) {
  start();
  app_->command("set entry same");
  app_->focus("entry");
  auto refused = inserter_.paste_text_into_focused_field("text", std::string("ctrl+"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid paste keybind \"ctrl+\": no key after the modifiers");
  EXPECT_EQ(app_->text_of("entry"), "same");
}

}  // namespace
}  // namespace lorvo::platform
