// Event names a page may send, the per-window subscriptions and the frame
// that carries an event to a page.
#include <gtest/gtest.h>

#include "framework/events.h"

namespace lorvo::framework::events {
namespace {

// Checks which event names a page may send, who is subscribed to an event, and the JSON text an
// event travels as. The name rules run as a table of names and exact error texts. The subscription
// tests change a registry of their own step by step and ask it again after each change, so the
// order of their lines matters.
TEST(Events, pages_may_send_their_own_events_but_not_the_native_ones) {
  struct Case {
    const char* name;
    const char* error;  // empty: allowed
  } cases[] = {
      {"toast-action", ""},
      {"overlay_sync", ""},
      {"on-click-dictate", ""},
      {"keys_held", "event `keys_held` can only be emitted by the application"},
      {"agent_api_request", "event `agent_api_request` can only be emitted by the application"},
      {"remote_final_text_received",
       "event `remote_final_text_received` can only be emitted by the application"},
      {"tray-install-update", "event `tray-install-update` can only be emitted by the application"},
      {"overlay_phase", "event `overlay_phase` can only be emitted by the application"},
      {"recording_level", "event `recording_level` can only be emitted by the application"},
      {"audio_chunk", "event `audio_chunk` can only be emitted by the application"},
      {"pill_expanded", "event `pill_expanded` can only be emitted by the application"},
      {"lorvo:google-auth", "event `lorvo:google-auth` can only be emitted by the application"},
      {"lorvo:enterprise-oidc-auth",
       "event `lorvo:enterprise-oidc-auth` can only be emitted by the application"},
      {"enterprise_target_changed",
       "event `enterprise_target_changed` can only be emitted by the application"},
      {"log://log", "event `log://log` can only be emitted by the application"},
      {"plugin:http/body/1", "event `plugin:http/body/1` can only be emitted by the application"},
      {"plugin:forged", "event `plugin:forged` can only be emitted by the application"},
      {"Keys_held", ""},
      {"", "invalid event name ``: only letters, digits, '-', '/', ':' and '_' are allowed"},
      {"a b", "invalid event name `a b`: only letters, digits, '-', '/', ':' and '_' are allowed"},
  };
  for (const auto& c : cases) {
    auto checked = check_page_event(c.name);
    if (*c.error == '\0') {
      EXPECT_TRUE(checked) << c.name;
    } else {
      // Ends the test here if the name was accepted, since there would be no error to read on the
      // next line.
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(Events, subscriptions_are_per_window_and_cleared_on_reload) {
  ListenerRegistry registry;
  registry.listen("main", "keys_held", 1);
  registry.listen("main", "keys_held", 2);
  // Listener id 1 is already in use in "main"; ids need to differ only within a window and event.
  registry.listen("pill-overlay", "overlay_phase", 1);
  EXPECT_TRUE(registry.listens("main", "keys_held"));
  EXPECT_FALSE(registry.listens("pill-overlay", "keys_held"));
  registry.unlisten("main", "keys_held", 1);
  EXPECT_TRUE(registry.listens("main", "keys_held")) << "another listener remains";
  registry.unlisten("main", "keys_held", 2);
  EXPECT_FALSE(registry.listens("main", "keys_held"));
  // Takes no event or id: everything the window had goes at once, as a reloaded page no longer has
  // its old listeners to remove one by one.
  registry.clear("pill-overlay");
  EXPECT_FALSE(registry.listens("pill-overlay", "overlay_phase"));
}

TEST(Events, event_frame_carries_name_and_payload_as_json) {
  // The ordered JSON type keeps members as inserted, so the text can be compared exactly. The
  // closing script tag and the line separator come out unescaped: the frame is JSON text, not
  // something ready to be placed inside HTML.
  nlohmann::ordered_json payload = {{"keys", {"KeyA", "</script>"}}, {"text", "line\u2028break"}};
  EXPECT_EQ(event_frame("keys_held", payload),
            "[\"keys_held\",{\"keys\":[\"KeyA\",\"</script>\"],\"text\":\"line\u2028break\"}]");
  // Bytes that are not UTF-8 never break the frame.
  EXPECT_NE(event_frame("x", std::string("\xff")).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(Events, anyone_listens_follows_every_window_subscription) {
  ListenerRegistry registry;
  EXPECT_FALSE(registry.anyone_listens("audio_chunk"));
  registry.listen("main", "audio_chunk", 1);
  // The second window uses another id, so the later unlisten in "main" must leave this
  // subscription alone.
  registry.listen("pill-overlay", "audio_chunk", 4);
  EXPECT_TRUE(registry.anyone_listens("audio_chunk"));
  // The question spans windows but not events: subscriptions to `audio_chunk` say nothing about
  // `keys_held`.
  EXPECT_FALSE(registry.anyone_listens("keys_held"));
  registry.unlisten("main", "audio_chunk", 1);
  EXPECT_TRUE(registry.anyone_listens("audio_chunk")) << "the pill still listens";
  // Clearing the last window that listens must also change the answer across all windows, without
  // an unlisten for id 4.
  registry.clear("pill-overlay");
  EXPECT_FALSE(registry.anyone_listens("audio_chunk"));
}

}  // namespace
}  // namespace lorvo::framework::events
