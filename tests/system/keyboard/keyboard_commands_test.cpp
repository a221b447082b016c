/*
 * Runs the keyboard commands by name through the real command table, with a fake application
 * holding the state. The first two tests need no child: they check replies and error texts and
 * that no event leaks out. The last one starts real listeners, so it has to wait for processes to
 * appear and disappear.
 */
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "framework/dispatcher.h"
#include "support/fake_app.h"
#include "system/keyboard/key_listener.h"
#include "system/keyboard/listener_test_support.h"

using lorvo::commands::json;
using lorvo::testing::call_command;
using lorvo::testing::FakeApp;
using namespace lorvo::testing::keyboard;

TEST(KeyboardCommands, stop_and_reset_without_a_listener_succeed_and_emit_nothing) {
  auto table = lorvo::commands::build_command_table();
  FakeApp app;
  for (const char* name : {"stop_key_listener", "reset_key_listener_state"}) {
    auto reply = call_command(table, app, name);
    ASSERT_TRUE(reply) << name << ": " << reply.error();
    EXPECT_TRUE(reply->is_null());
  }
  EXPECT_TRUE(app.events().empty());
}

TEST(KeyboardCommands, read_their_arguments_with_the_dispatchers_error_texts) {
  auto table = lorvo::commands::build_command_table();
  FakeApp app;
  // Each row is one call. Error texts are compared whole, so a change in wording, quoting or the
  // reported type breaks a row.
  struct Case {
    const char* command;
    json payload;
    const char* error;  // empty: succeeds with null
  } cases[] = {
      {"sync_hotkey_combos", json::object(),
       "invalid args `combos` for command `sync_hotkey_combos`: command sync_hotkey_combos missing "
       "required key combos"},
      {"sync_hotkey_combos",
       {{"combos", {{1}}}},
       "invalid args `combos` for command `sync_hotkey_combos`: invalid type: integer `1`, "
       "expected a string"},
      {"sync_hotkey_combos",
       {{"combos", "KeyA"}},
       "invalid args `combos` for command `sync_hotkey_combos`: invalid type: string \"KeyA\", "
       "expected a sequence"},
      {"sync_hotkey_combos", {{"combos", json::array()}}, ""},
      {"sync_hotkey_combos", {{"combos", {{"MetaLeft", "KeyK"}, {"Function"}}}}, ""},
      {"sync_compositor_hotkeys",
       {{"bindings", {{{"keys", {"KeyA"}}, {"actionName", "dictate"}}}}},
       ""},
      {"sync_compositor_hotkeys",
       {{"bindings", {{{"keys", {"KeyA"}}}}}},
       "invalid args `bindings` for command `sync_compositor_hotkeys`: missing field `actionName`"},
      {"sync_compositor_hotkeys",
       {{"bindings", nullptr}},
       "invalid args `bindings` for command `sync_compositor_hotkeys`: invalid type: null, "
       "expected a sequence"},
  };
  for (const auto& c : cases) {
    auto reply = call_command(table, app, c.command, c.payload);
    // The first character decides which way the row goes: a terminator at once means that a null
    // reply is expected.
    if (*c.error == '\0') {
      ASSERT_TRUE(reply) << c.command << " " << c.payload << ": " << reply.error();
      EXPECT_TRUE(reply->is_null());
    } else {
      ASSERT_FALSE(reply) << c.command << " " << c.payload;
      EXPECT_EQ(reply.error(), c.error);
    }
  }
  EXPECT_TRUE(app.events().empty());
}

TEST(KeyboardCommands, start_replaces_the_listener_and_stop_and_reset_empty_the_held_keys) {
  auto table = lorvo::commands::build_command_table();
  FakeApp app;
  ASSERT_TRUE(call_command(table, app, "start_key_listener"));
  ASSERT_TRUE(call_command(table, app, "start_key_listener"));
  // The start command leaves the listener in the application's state, which is how the test
  // reaches the object behind the commands.
  auto listener = app.state().get<lorvo::system::keyboard::KeyListener>();
  ASSERT_TRUE(listener);
  // One child is not enough, since it could be a leftover of the first start. Its process id must
  // also be the one the listener reports.
  ASSERT_TRUE(eventually([&] {
    auto children = running_children();
    return children.size() == 1 && listener->child_pid() == children[0];
  }));

  // Taking the index first leaves out whatever the two starts emitted, so the reset must account
  // for exactly one event.
  size_t before = app.events().size();
  ASSERT_TRUE(call_command(table, app, "reset_key_listener_state"));
  EXPECT_EQ(keys_held_since(app, before), std::vector<std::string>{R"({"keys":[]})"});

  ASSERT_TRUE(call_command(table, app, "stop_key_listener"));
  EXPECT_FALSE(listener->running());
  // Only the last payload matters here, as the stop may follow other empty lists.
  EXPECT_EQ(keys_held_since(app).back(), R"({"keys":[]})");
  EXPECT_TRUE(eventually([] { return running_children().empty(); }));
}
