// The data-control clipboard against a real headless sway, read and written
// by another client (wl-clipboard) as an application would: what it saves,
// that it notes each read of the offered text, and what it puts back.
// Skipped, with the reason, on machines that cannot run sway.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../platform/linux/insertion/support/target_app.h"
#include "platform/linux/wayland_client.h"
#include "platform/linux/wayland_session.h"
#include "wayland_session.h"

namespace lorvo::e2e {
namespace {

using testing::eventually;

// Runs the command through the shell and blocks until its output ends. The exit status is dropped,
// so callers judge by the text alone.
std::string output_of(const char* command) {
  std::string text;
  FILE* pipe = popen(command, "r");
  // Text no test expects, so a pipe that cannot be opened fails the comparison and names the
  // command.
  if (!pipe) return "<" + std::string(command) + " failed>";
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  pclose(pipe);
  return text;
}

std::string wl_paste() {
  // Error output is joined in, so a failed paste shows its reason in the test's message. Without
  // --no-newline an added line end would break the comparisons.
  return output_of("wl-paste --no-newline 2>&1");
}

class WaylandClipboardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The compositor has to run before connect() below, which is given no address.
    sway_ = std::make_unique<WaylandSession>();
    if (!sway_->skip_reason().empty())
      GTEST_SKIP() << "this machine cannot run a headless sway: " << sway_->skip_reason();
    ASSERT_TRUE(sway_->running()) << sway_->error();
    auto connection = platform::wayland::Client::connect();
    ASSERT_TRUE(connection) << connection.error();
    connection_ = *connection;
    // The clipboard asks this function for its connection and gets the same shared one each time.
    clipboard_ = platform::wayland::create_data_control_clipboard(
        [c = connection_]() -> Result<std::shared_ptr<platform::wayland::Client>> { return c; });
  }

  void TearDown() override {
    // Released in reverse order: the clipboard uses the connection, and the connection needs the
    // compositor. After a skip the pointers are still null and the resets do nothing.
    clipboard_.reset();
    connection_.reset();
    sway_.reset();
  }

  std::unique_ptr<WaylandSession> sway_;
  std::shared_ptr<platform::wayland::Client> connection_;
  std::shared_ptr<platform::Clipboard> clipboard_;
};

TEST_F(WaylandClipboardE2E, saves_offers_notes_the_read_and_restores_the_text) {
  ASSERT_EQ(std::system("printf 'the user clip' | wl-copy"), 0);
  // wl-copy serves the text from the background, so it may not be there at once.
  ASSERT_TRUE(eventually([] { return wl_paste() == "the user clip"; }));

  auto saved = clipboard_->save();
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_FALSE(saved->holds_nothing());
  for (const auto& form : saved->forms) EXPECT_EQ(form.bytes, "the user clip") << form.target;

  auto offer = clipboard_->offer_text("dictated words");
  ASSERT_TRUE(offer) << offer.error();
  // Taken before any read and used for both waits, so the paste between them is what turns the
  // answer from false to true.
  auto before_read = std::chrono::steady_clock::now();
  EXPECT_FALSE((*offer)->wait_until_read_after(before_read, std::chrono::milliseconds(100)))
      << "nobody read the text yet";
  // This blocks the test's thread until the text has arrived, so the clipboard must serve it
  // without that thread's help.
  EXPECT_EQ(wl_paste(), "dictated words");
  EXPECT_TRUE((*offer)->wait_until_read_after(before_read, std::chrono::seconds(2)));

  clipboard_->restore(*saved);
  EXPECT_TRUE(eventually([] { return wl_paste() == "the user clip"; }))
      << "the clipboard holds: " << wl_paste();
}

TEST_F(WaylandClipboardE2E, an_empty_clipboard_saves_nothing_and_keeps_the_text) {
  auto saved = clipboard_->save();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->holds_nothing());
  ASSERT_TRUE(clipboard_->offer_text("kept words"));
  // Restoring a save that holds nothing must not clear the clipboard: the offered text stays.
  clipboard_->restore(*saved);
  EXPECT_EQ(wl_paste(), "kept words");
}

// Every type the owner offers comes back with its bytes, and no other: an
// image offered as image/png alone, rich text with its plain-text form.
TEST_F(WaylandClipboardE2E, an_image_and_rich_text_come_back_byte_for_byte) {
  // A PNG signature and bytes no decoder would keep as they are.
  const char raw[] = "\x89PNG\r\n\x1a\n\0\x01\x02 not decoded";
  // The length is given because the bytes contain a NUL, where a plain conversion would stop; the
  // 1 taken off is the literal's own terminator.
  std::string png(raw, sizeof raw - 1);
  auto file = std::filesystem::path(::testing::TempDir()) / "clip.png";
  std::ofstream(file, std::ios::binary) << png;
  ASSERT_EQ(std::system(("wl-copy --type image/png < " + file.string()).c_str()), 0);
  // The listing has one type per line, so equality also rules out any further type.
  ASSERT_TRUE(eventually([] { return output_of("wl-paste --list-types") == "image/png\n"; }));

  auto saved = clipboard_->save();
  ASSERT_TRUE(saved) << saved.error();
  // Comparing the whole list shows that nothing was added to the one form.
  ASSERT_EQ(saved->forms, (std::vector<platform::ClipboardForm>{{"image/png", "", 8, png}}));
  ASSERT_TRUE(clipboard_->offer_text("dictated"));
  clipboard_->restore(*saved);
  EXPECT_TRUE(eventually([] { return output_of("wl-paste --list-types") == "image/png\n"; }))
      << output_of("wl-paste --list-types");
  EXPECT_EQ(output_of("wl-paste --no-newline --type image/png"), png);

  // Built by hand and not saved from a client, to restore two types at once, with text beyond
  // ASCII whose bytes must survive.
  platform::SavedClipboard rich{{{"text/html", "", 8, "<b>Grüße</b> 🎉"},
                                 {"text/plain;charset=utf-8", "", 8, "Grüße 🎉"}}};
  clipboard_->restore(rich);
  EXPECT_TRUE(eventually([] {
    return output_of("wl-paste --list-types") == "text/html\ntext/plain;charset=utf-8\n";
  })) << output_of("wl-paste --list-types");
  EXPECT_EQ(output_of("wl-paste --no-newline --type text/html"), "<b>Grüße</b> 🎉");
  // The inner quotes keep the shell from ending the command at the semicolon.
  EXPECT_EQ(output_of("wl-paste --no-newline --type 'text/plain;charset=utf-8'"), "Grüße 🎉");
}

}  // namespace
}  // namespace lorvo::e2e
