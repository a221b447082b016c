/*
 * Sends calls through call_command to small command tables and checks the reply or the exact error
 * text. The first tests share sample_table, whose handlers pull arguments or managed state from
 * the context and pass any failure on as their own. The last test builds its own table to find out
 * which thread runs a handler for each way of registering it.
 */
#include "framework/dispatcher.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"

using lorvo::commands::json;
using lorvo::testing::call_command;
using lorvo::testing::FakeApp;

namespace {

// Not registered with the app in these tests, so asking for it as state has to fail.
struct Unmanaged {};

lorvo::commands::CommandTable sample_table() {
  lorvo::commands::CommandTable table;
  table.add_sync("echo_text", [](lorvo::commands::Context& ctx) -> lorvo::Result<json> {
    // Read before the count, so a call with both arguments wrong reports this one.
    auto text = ctx.arg<std::string>("text");
    if (!text) return lorvo::fail(text.error());
    // There are two layers here: the result fails on a wrong type, while the optional inside it is
    // empty for a missing or null count and becomes 0 in the reply.
    auto count = ctx.optional_arg<uint32_t>("count");
    if (!count) return lorvo::fail(count.error());
    return json{{"text", *text}, {"count", count->value_or(0)}};
  });
  table.add_async("needs_state", [](lorvo::commands::Context& ctx) -> lorvo::Result<json> {
    auto state = ctx.state<Unmanaged>("database");
    if (!state) return lorvo::fail(state.error());
    return json(nullptr);
  });
  table.add_async("no_args", [](lorvo::commands::Context&) -> lorvo::Result<json> { return json("ok"); });
  return table;
}

}  // namespace

TEST(Dispatcher, reads_arguments_and_reports_each_failure_with_the_key_and_command) {
  FakeApp app;
  auto table = sample_table();
  struct Case {
    json payload;
    std::string error;
  } cases[] = {
      {json::object(), "invalid args `text` for command `echo_text`: command echo_text missing required key text"},
      {{{"text", nullptr}}, "invalid args `text` for command `echo_text`: invalid type: null, expected a string"},
      {{{"text", "a"}, {"count", -1}}, "invalid args `count` for command `echo_text`: invalid value: integer `-1`, expected u32"},
      {json::array(), "invalid args `text` for command `echo_text`: command echo_text missing required key text"},
  };
  // A null text is a wrong type rather than a missing key, while an array payload has no keys and
  // so counts as missing.
  for (const auto& c : cases) {
    auto r = call_command(table, app, "echo_text", c.payload);
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error(), c.error);
  }
  // A null optional argument acts as absent, and the unknown member is ignored.
  auto ok = call_command(table, app, "echo_text", {{"text", "hi"}, {"count", nullptr}, {"extra", 1}});
  ASSERT_TRUE(ok);
  // "text" comes before "count", so this also relies on json keeping insertion order rather than
  // sorting names.
  EXPECT_EQ(ok->dump(), R"({"text":"hi","count":0})");
}

TEST(Dispatcher, unknown_names_are_not_handled_and_names_match_exactly) {
  FakeApp app;
  auto table = sample_table();
  EXPECT_EQ(call_command(table, app, "Echo_text").error(), "Command Echo_text not found");
  // The trailing space is part of the name, hence the two spaces in the message.
  EXPECT_EQ(call_command(table, app, "echo_text ").error(), "Command echo_text  not found");
}

TEST(Dispatcher, raw_bodies_fail_only_commands_that_read_json_arguments) {
  FakeApp app;
  auto table = sample_table();
  lorvo::commands::Call raw;
  raw.name = "echo_text";
  // With the JSON payload cleared and bytes set, the call fails when a handler asks for an
  // argument, not at dispatch. That is why the same call succeeds below once it names a command
  // that reads none.
  raw.payload.reset();
  raw.body = "\x01\x02";
  EXPECT_EQ(call_command(table, app, raw).error(),
            "invalid args `text` for command `echo_text`: command echo_text expected a value for key text but the "
            "IPC call used a bytes payload");
  raw.name = "no_args";
  EXPECT_EQ(call_command(table, app, raw)->get<std::string>(), "ok");
}

TEST(Dispatcher, missing_managed_state_names_the_field_and_command) {
  FakeApp app;
  auto table = sample_table();
  EXPECT_EQ(call_command(table, app, "needs_state").error(),
            "state not managed for field `database` on command `needs_state`. You must call `.manage()` before "
            "using this command");
}

TEST(Dispatcher, each_kind_of_command_runs_where_it_belongs) {
  FakeApp app;
  auto& runtime = app.runtime();
  // Where the handler found itself: on a runtime worker, on the blocking
  // pool, or on the dispatching thread.
  auto place = [&runtime]() -> std::string {
    if (runtime.io().get_executor().running_in_this_thread()) return "worker";
    if (runtime.blocking_pool().get_executor().running_in_this_thread()) return "blocking pool";
    return "dispatcher";
  };
  lorvo::commands::CommandTable table;
  table.add_sync("sync", [&](lorvo::commands::Context&) -> lorvo::Result<json> { return json(place()); });
  // The callback handlers complete inline, so the reply names the thread the handler itself ran
  // on.
  table.add_sync_callback("sync_callback", [&](auto, lorvo::commands::Completion done) { done(json(place())); });
  table.add_async("async", [&](lorvo::commands::Context&) -> lorvo::Result<json> { return json(place()); });
  table.add_async_callback("async_callback", [&](auto, lorvo::commands::Completion done) { done(json(place())); });
  // An async handler that returns its result may block, so it is expected on the blocking pool;
  // the callback form starts on a worker.
  const std::pair<const char*, const char*> cases[] = {
      {"sync", "dispatcher"},
      {"sync_callback", "dispatcher"},
      {"async", "blocking pool"},
      {"async_callback", "worker"},
  };
  for (const auto& [name, expected] : cases) {
    auto r = call_command(table, app, name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->get<std::string>(), expected) << name;
  }
}
