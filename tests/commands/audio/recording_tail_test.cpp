// Where a page that read part of a recording resumes: the reply past what it
// holds, and the arguments that say what it holds.
#include <gtest/gtest.h>

#include <cstring>

#include "commands/recording_tail.h"
#include "platform/recording_resume.h"
#include "support/fake_app.h"

namespace lorvo::commands {
namespace {

// Checks both halves of resuming a recording: the reply that carries samples from the held offset
// on, and the reading of the arguments that state that offset. Replies are decoded from binary
// back into floats and compared with the tail of the recorded vector, next to the id, rate and
// offset sent along. Argument cases travel from JSON text through a Call and a Context into
// held_samples_arg, and end as a refusal, an empty optional or a filled one.
std::vector<float> floats_of(const nlohmann::ordered_json& value) {
  const auto& bytes = value.get_binary();
  EXPECT_EQ(bytes.subtype(), static_cast<uint8_t>(ArrayType::kF32));
  std::vector<float> out(bytes.size() / sizeof(float));
  // When all is held there are no bytes, and memcpy must not get a null pointer even for size
  // zero.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// An offset counts only if the id matches recording 7 and it lies within the five samples. So {7,
// 2} gets three samples from offset 2 and {7, 5} an empty tail, while {7, 6} starts over at 0.
TEST(RecordingTail, replies_the_samples_past_what_the_page_holds_of_the_same_recording_only) {
  const std::vector<float> recorded = {0.5f, -0.25f, 0.125f, 1.0f, -1.0f};
  struct Case {
    const char* name;
    HeldSamples held;
    size_t offset;
  } cases[] = {
      {"nothing held yet", {7, 0}, 0},
      {"part held", {7, 2}, 2},
      {"all held", {7, 5}, 5},
      {"more held than recorded", {7, 6}, 0},
      {"held of another recording", {6, 2}, 0},
      {"held of no recording", {0, 2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = samples_since_reply(recorded, 48000, 7, c.held);
    std::vector<std::string> keys;
    for (const auto& [key, _] : reply.items()) keys.push_back(key);
    // Comparing a vector pins the order of the keys too, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"samples", "sampleRate", "recordingId", "offset"}));
    EXPECT_EQ(reply["sampleRate"], 48000);
    EXPECT_EQ(reply["recordingId"], 7);
    EXPECT_EQ(reply["offset"], c.offset);
    EXPECT_EQ(floats_of(reply["samples"]),
              std::vector<float>(recorded.begin() + static_cast<std::ptrdiff_t>(c.offset), recorded.end()));
  }
  // No recording at all: nothing from anywhere.
  EXPECT_EQ(platform::audio::resume_offset(0, 5, 0, 3), 0u);
}

TEST(RecordingTail, reads_what_the_page_holds_from_both_arguments_or_neither) {
  testing::FakeApp app;
  struct Case {
    const char* payload;
    std::optional<HeldSamples> held;
    const char* error;  // a part of the refusal
  } cases[] = {
      {R"({})", std::nullopt, nullptr},
      {R"({"recordingId":null,"offset":null})", std::nullopt, nullptr},
      {R"({"recordingId":3,"offset":0})", HeldSamples{3, 0}, nullptr},
      {R"({"recordingId":3,"offset":96000})", HeldSamples{3, 96000}, nullptr},
      {R"({"recordingId":3})", std::nullopt, "missing required key offset"},
      {R"({"offset":10})", std::nullopt, "missing required key recordingId"},
      {R"({"recordingId":"3","offset":10})", std::nullopt, "recordingId"},
      {R"({"recordingId":3,"offset":-1})", std::nullopt, "offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Call call;
    call.name = "stop_recording";
    call.payload = json::parse(c.payload);
    Context ctx(std::move(call), app);
    // Two layers: the outer result tells whether the arguments were accepted, the inner optional
    // whether the page holds anything.
    auto held = held_samples_arg(ctx);
    if (c.error) {
      ASSERT_FALSE(held.has_value());
      EXPECT_NE(held.error().find(c.error), std::string::npos) << held.error();
      EXPECT_NE(held.error().find("stop_recording"), std::string::npos) << held.error();
      continue;
    }
    ASSERT_TRUE(held.has_value()) << held.error();
    ASSERT_EQ(held->has_value(), c.held.has_value());
    if (!c.held) continue;
    EXPECT_EQ((*held)->recording_id, c.held->recording_id);
    EXPECT_EQ((*held)->offset, c.held->offset);
  }
}

}  // namespace
}  // namespace lorvo::commands
