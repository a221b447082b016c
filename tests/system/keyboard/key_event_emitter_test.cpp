/*
 * Feeds presses and releases to a KeyEventEmitter attached to a fake application, then compares
 * the payloads it recorded, in order. Each test makes its own application and emitter, so no held
 * key carries over from one to the other.
 */
#include "system/keyboard/key_event_emitter.h"

#include <gtest/gtest.h>

#include "support/fake_app.h"

using lorvo::platform::keyboard::WireEventKind;
using lorvo::system::keyboard::KeyEventEmitter;
using lorvo::testing::FakeApp;

namespace {

// Checks event name and target while collecting, so the callers compare payload texts alone. A
// stray event of another kind fails here and also lengthens the list.
std::vector<std::string> emitted(const FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.event, "keys_held");
    EXPECT_EQ(e.target, "") << "keys_held goes to every window";
    out.push_back(e.payload.dump());
  }
  return out;
}

}  // namespace

TEST(KeyEventEmitter, emits_the_sorted_set_only_when_it_changes) {
  FakeApp app;
  KeyEventEmitter emitter(app);
  emitter.apply(WireEventKind::kPress, "ShiftLeft");
  emitter.apply(WireEventKind::kPress, "KeyA");
  emitter.apply(WireEventKind::kPress, "KeyA");  // repeat: no change
  emitter.apply(WireEventKind::kPress, "Unknown(179)");
  emitter.apply(WireEventKind::kRelease, "Space");  // never held: no change
  emitter.apply(WireEventKind::kRelease, "ShiftLeft");
  std::vector<std::string> expected = {
      R"({"keys":["ShiftLeft"]})",
      R"({"keys":["KeyA","ShiftLeft"]})",
      R"j({"keys":["KeyA","ShiftLeft","Unknown(179)"]})j",
      R"j({"keys":["KeyA","Unknown(179)"]})j",
  };
  EXPECT_EQ(emitted(app), expected);
}

TEST(KeyEventEmitter, reset_always_emits_an_empty_list_and_detach_silences_it) {
  FakeApp app;
  KeyEventEmitter emitter(app);
  // Nothing is held yet, so this event comes from reset itself and not from a change.
  emitter.reset();
  emitter.apply(WireEventKind::kPress, "KeyA");
  emitter.reset();
  EXPECT_TRUE(emitter.held().empty());
  emitter.detach();
  // Neither this press nor the reset after it may add a fourth event.
  emitter.apply(WireEventKind::kPress, "KeyB");
  emitter.reset();
  std::vector<std::string> expected = {R"({"keys":[]})", R"({"keys":["KeyA"]})", R"({"keys":[]})"};
  EXPECT_EQ(emitted(app), expected);
}
