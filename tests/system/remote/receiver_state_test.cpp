// The receiver state: identity from the host name, the pairing code's
// lifetime and the last-delivery fields.
#include "system/remote/receiver_state.h"

#include <gtest/gtest.h>

#include <regex>

namespace lorvo::state {
namespace {

TEST(RemoteReceiverState, identity_comes_from_the_host_name_or_the_fallback) {
  // The id depends on the name alone, so the state built from the same host name below must show
  // the same one.
  EXPECT_EQ(device_id_for_name("abc"), "device-ba7816bf8f01cfea");
  // No name, an empty one, one of blanks only and one that is not valid UTF-8 all lead to the
  // fallback.
  const std::optional<std::string> fallbacks[] = {std::nullopt, std::string(""),
                                                  std::string("  \t"), std::string("bad\xff")};
  for (const auto& host : fallbacks) EXPECT_EQ(device_name_from_host(host), "Lorvo Desktop");
  // Blanks count only in deciding whether a name is usable; a usable name is kept with its spaces.
  EXPECT_EQ(device_name_from_host(std::string(" abc ")), " abc ");
  RemoteReceiverState state(std::string("abc"));
  auto status = state.status();
  EXPECT_EQ(status.device_id, "device-ba7816bf8f01cfea");
  EXPECT_EQ(status.device_platform, "linux");
  EXPECT_TRUE(std::regex_match(status.pairing_code, std::regex("[0-9a-f]{24}")));
  // The JSON is compared as text, so the order of the keys is fixed too, and unset fields must
  // appear as null. The pairing code is random and has to be spliced in.
  EXPECT_EQ(
      to_json(status).dump(),
      R"({"enabled":false,"deviceId":"device-ba7816bf8f01cfea","deviceName":"abc","listenAddress":null,)"
      R"("port":null,"pairingCode":")" +
          status.pairing_code +
          R"(","lastSenderDeviceId":null,"lastEventId":null,"lastDeliveryStatus":null,"lastDeliveryAt":null,)"
          R"("lastError":null,"lastTargetClassName":null,"lastTargetTitle":null,"lastTargetEditable":null,)"
          R"("devicePlatform":"linux"})");
}

TEST(RemoteReceiverState, start_stop_and_pairing_code_lifetime) {
  RemoteReceiverState state(std::string("abc"));
  int stopped = 0;
  auto code0 = state.status().pairing_code;
  state.stop();  // never started: nothing to do
  EXPECT_EQ(state.status().pairing_code, code0);
  state.start("192.168.1.20", 52000, [&] { ++stopped; });
  auto running = state.status();
  EXPECT_TRUE(running.enabled);
  EXPECT_EQ(running.listen_address, "192.168.1.20");
  EXPECT_EQ(running.port, 52000);
  // Starting draws a new code, while stopping below keeps it and clears only the address and port.
  EXPECT_NE(running.pairing_code, code0);
  state.stop();
  EXPECT_EQ(stopped, 1);
  auto after = state.status();
  EXPECT_FALSE(after.enabled);
  EXPECT_FALSE(after.listen_address);
  EXPECT_FALSE(after.port);
  EXPECT_EQ(after.pairing_code, running.pairing_code);
  // The stop callback runs once per start, so a second stop leaves the counter at 1.
  state.stop();
  EXPECT_EQ(stopped, 1);

  // A code pairs once; a failed store gives it back.
  auto code = state.status().pairing_code;
  // A wrong guess, too long or too short, must not spend the code: the right one is still accepted
  // afterwards.
  EXPECT_FALSE(state.consume_pairing_code(code + "0"));
  EXPECT_FALSE(state.consume_pairing_code(code.substr(1)));
  auto replacement = state.consume_pairing_code(code);
  ASSERT_TRUE(replacement);
  EXPECT_FALSE(state.consume_pairing_code(code));
  // Restoring takes the used code together with the replacement that consuming it returned.
  state.restore_pairing_code(code, *replacement);
  EXPECT_EQ(state.status().pairing_code, code);
}

TEST(RemoteReceiverState, each_record_replaces_every_last_delivery_field) {
  RemoteReceiverState state(std::string("abc"));
  // This first record fills the fields, so that anything the next record fails to replace would
  // show up.
  state.record_delivery("device-1", "event-1", "2026-05-01T09:30:15+00:00");
  // An empty event id is stored as none. No time is passed in, so the record must set its own.
  state.record_error(std::string("device-2"), std::string(""), "Sender is not paired.");
  auto failed = state.status();
  EXPECT_EQ(failed.last_sender_device_id, "device-2");
  EXPECT_FALSE(failed.last_event_id);
  EXPECT_EQ(failed.last_delivery_status, "failed");
  EXPECT_EQ(failed.last_error, "Sender is not paired.");
  EXPECT_NE(failed.last_delivery_at, "2026-05-01T09:30:15+00:00");
  state.record_delivery("device-3", "event-3", "2026-05-01T09:30:16+00:00");
  auto delivered = state.status();
  EXPECT_EQ(delivered.last_delivery_status, "delivered");
  // A delivery also clears the error that the failure before it left behind.
  EXPECT_FALSE(delivered.last_error);
  EXPECT_EQ(delivered.last_event_id, "event-3");
  EXPECT_EQ(delivered.last_delivery_at, "2026-05-01T09:30:16+00:00");
}

}  // namespace
}  // namespace lorvo::state
