// The insertion commands through the dispatcher, with the managed state the
// setup step registers and a GTK main thread of the test's own.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/insertion_state.h"
#include "platform/linux/insertion/support/gtk_thread.h"
#include "platform/linux/insertion/support/target_app.h"
#include "support/fake_app.h"

namespace lorvo::commands {
namespace {

using lorvo::testing::call_command;
using lorvo::testing::GtkThread;
using lorvo::testing::TargetApp;

// The fake application with its main thread on the GTK thread.
class GtkFakeApp : public lorvo::testing::FakeApp {
 public:
  void post_to_main(std::function<void()> task) override {
    GtkThread::shared()->post(std::move(task));
  }
  // The thread helper's run hands back a value, so the void task is wrapped to return a dummy
  // true. Capturing the task by reference relies on run not returning before the task has
  // finished.
  void run_on_main_and_wait(std::function<void()> task) override {
    GtkThread::shared()->run<bool>([&] {
      task();
      return true;
    });
  }
};

class InsertionCommands : public ::testing::Test {
 protected:
  // The state has to be registered before any command is called; without it paste is refused, as
  // the last test shows.
  void SetUp() override {
    manage_insertion_state(app_);
    target_ = std::make_unique<TargetApp>();
    ASSERT_TRUE(target_->wait_ready());
  }

  // Goes through the command table by name, so argument checks and error texts are covered too.
  // Commands without arguments get an empty object.
  Result<json> call(const std::string& name, json payload = json::object()) {
    return call_command(table_, app_, name, std::move(payload));
  }

  CommandTable table_ = build_command_table();
  GtkFakeApp app_;
  std::unique_ptr<TargetApp> target_;
};

TEST_F(InsertionCommands, paste_checks_its_arguments_before_inserting) {
  // The rows cover a missing key, a wrong type for each argument, and a keybind that is a string
  // but names no key after its modifier.
  const std::pair<json, std::string> cases[] = {
      {json::object(),
       "invalid args `text` for command `paste`: command paste missing required key text"},
      {{{"text", 5}},
       "invalid args `text` for command `paste`: invalid type: integer `5`, expected a string"},
      {{{"text", "x"}, {"keybind", true}},
       "invalid args `keybind` for command `paste`: invalid type: boolean `true`, expected a "
       "string"},
      {{{"text", "x"}, {"keybind", "ctrl+"}},
       "invalid paste keybind \"ctrl+\": no key after the modifiers"},
  };
  // The field is filled and focused first, so a paste that slipped past a check would land in it
  // and change "kept".
  target_->command("set entry kept");
  target_->focus("entry");
  for (const auto& [payload, error] : cases) {
    auto reply = call("paste", payload);
    ASSERT_FALSE(reply) << payload.dump();
    EXPECT_EQ(reply.error(), error);
  }
  EXPECT_EQ(target_->text_of("entry"), "kept");
}

TEST_F(InsertionCommands, paste_inserts_and_the_field_reads_back) {
  target_->command("set entry Hi");
  target_->focus("entry");
  // An empty selection at offset 2 puts the caret after "Hi", so the paste appends rather than
  // replaces.
  target_->command("select entry 2 2");
  // A null keybind counts as not given, whereas a boolean is refused.
  auto pasted = call("paste", {{"text", " thére 😀"}, {"keybind", nullptr}});
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_EQ(pasted->dump(), "null");

  auto info = call("get_text_field_info");
  ASSERT_TRUE(info) << info.error();
  // The cursor is counted in UTF-16 units: the text has 10 code points, but the emoji takes two
  // units, which makes 11.
  EXPECT_EQ(info->dump(),
            R"({"cursorPosition":11,"selectionLength":0,"textContent":"Hi thére 😀"})");
  auto context = call("get_screen_context");
  ASSERT_TRUE(context);
  EXPECT_EQ(context->begin().key(), "screenContext");
  EXPECT_NE(context->at("screenContext").get<std::string>().find("[Window: Lorvo Target]"),
            std::string::npos);
  // Offsets 3 to 8, end excluded, cover the five letters of "thére".
  target_->command("select entry 3 8");
  EXPECT_EQ(call("get_selected_text")->dump(), R"("thére")");
}

TEST_F(InsertionCommands, a_failed_paste_replies_its_reason) {
  // A read-only field can hold the focus but refuses the text, so the command must reply an error
  // instead of success.
  target_->focus("readonly");
  auto reply = call("paste", {{"text", "nope"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "the focused application did not take the pasted text; the text is on the clipboard; "
            "paste it with Ctrl+V");
}

TEST_F(InsertionCommands, desktop_queries_reply_their_records) {
  auto app = call("get_current_app_info");
  ASSERT_TRUE(app) << app.error();
  std::vector<std::string> keys;
  for (auto it = app->begin(); it != app->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"appId", "appName", "iconBase64", "isSelf"}));
  // The target application is in front, not this test program.
  EXPECT_EQ(app->at("isSelf"), false);

  auto monitor = call("get_monitor_at_cursor");
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->size(), 11u);
  // The text form shows that the width is sent as a floating-point number; an integer would print
  // as 1920. It also ties the test to a screen 1920 wide.
  EXPECT_EQ(monitor->at("width").dump(), "1920.0");
  // Comparing the whole text also fixes the key order, which here is not alphabetical, so the
  // replies must keep their fields in the order they were added.
  EXPECT_EQ(call("get_screen_visible_area")->dump(),
            R"({"topInset":0.0,"bottomInset":0.0,"leftInset":0.0,"rightInset":0.0})");
  EXPECT_EQ(call("get_keyboard_language")->dump(), R"("en")");
  EXPECT_EQ(call("check_accessibility_permission")->dump(),
            R"({"kind":"accessibility","state":"authorized","promptShown":false})");
  EXPECT_EQ(call("request_microphone_permission")->dump(),
            R"({"kind":"microphone","state":"authorized","promptShown":false})");
}

// Uses no fixture, because its SetUp would register the state. The text argument is valid, so the
// missing state is the only reason left to fail.
TEST(InsertionCommandsWithoutState, name_the_missing_state) {
  GtkFakeApp app;
  auto table = build_command_table();
  auto reply = call_command(table, app, "paste", {{"text", "x"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "state not managed for field `inserter` on command `paste`. You must call `.manage()` "
            "before using this "
            "command");
}

}  // namespace
}  // namespace lorvo::commands
